// The "\\?\" form that the profile's file calls use. Wine does not enforce the 260 characters of a
// whole Win32 path, so the file tests pass without the prefix too: this table shows the conversion
// itself.
#include "platform/windows_text.h"
#include "windows/support/windows_test_support.h"

using namespace qvlt;
using qvlt::testing::TempFolder;

namespace {

// Sets the working folder for as long as it lives.
class WorkingFolder {
public:
    // Records the current working folder and restores it on destruction. Copying is deleted so the
    // restore happens exactly once.
    explicit WorkingFolder(std::wstring const& folder)
    {
        wchar_t previous[MAX_PATH + 1];
        // The count assigned is GetCurrentDirectoryW's returned length, so the terminating null is
        // not copied into m_previous.
        m_previous.assign(previous, GetCurrentDirectoryW(MAX_PATH + 1, previous));
        EXPECT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    }
    ~WorkingFolder() { SetCurrentDirectoryW(m_previous.c_str()); }
    WorkingFolder(WorkingFolder const&) = delete;
    WorkingFolder& operator=(WorkingFolder const&) = delete;

private:
    std::wstring m_previous;
};

} // namespace

TEST(WindowsExtendedPath, EveryFileCallPathGetsThePrefixOfItsFullForm)
{
    // The folder name holds ë, so the relative cases resolve through a non-ASCII working folder.
    TempFolder folder(L"Zo\u00EB");
    auto const& here = folder.wpath(); // "C:\...\Zoë-...", the working folder below
    // The drive-letter form "X:\" is required, because parent and drive below are cut from it by
    // position.
    ASSERT_TRUE(here.size() > 3 && here[1] == L':' && here[2] == L'\\');
    // For example, "C:\t\Zoë-1" gives parent "C:\t" and drive "C:".
    auto const parent = here.substr(0, here.find_last_of(L'\\'));
    auto const drive = here.substr(0, 2);
    WorkingFolder working(here);
    // 300 characters in one name alone pass the 260-character limit of a whole path.
    std::wstring const long_name(300, L'n');
    struct Case {
        char const* why;
        std::wstring path;
        std::wstring expected;
    };
    // Relative and rooted paths resolve against the working folder, and shares get "\\?\UNC\".
    // Paths already prefixed with "\\?\" are kept exactly, without resolving "..", and "\\.\"
    // device paths are left as they are.
    Case const cases[] = {
        {"a drive path", L"C:\\Users\\u\\wireguard\\quorvelt.conf", L"\\\\?\\C:\\Users\\u\\wireguard\\quorvelt.conf"},
        {"a drive's root", L"D:\\", L"\\\\?\\D:\\"},
        {"forward slashes become backslashes", L"C:/Users/u/a.conf", L"\\\\?\\C:\\Users\\u\\a.conf"},
        {"mixed and doubled separators", L"C:\\Users//u\\\\a.conf", L"\\\\?\\C:\\Users\\u\\a.conf"},
        {"dot and dot-dot are resolved", L"C:\\Users\\u\\.\\x\\..\\a.conf", L"\\\\?\\C:\\Users\\u\\a.conf"},
        {"a name's trailing dots and blanks are dropped", L"C:\\Users\\u\\a.conf. .", L"\\\\?\\C:\\Users\\u\\a.conf"},
        {"past the 260 characters of a whole path", L"C:\\" + long_name + L"\\a.conf", L"\\\\?\\C:\\" + long_name + L"\\a.conf"},
        {"non-ASCII names", L"C:\\Users\\\u5F20\u4F1F\\a.conf", L"\\\\?\\C:\\Users\\\u5F20\u4F1F\\a.conf"},
        {"a share", L"\\\\server\\share\\wireguard\\a.conf", L"\\\\?\\UNC\\server\\share\\wireguard\\a.conf"},
        {"a share in forward slashes", L"//server/share/a.conf", L"\\\\?\\UNC\\server\\share\\a.conf"},
        {"relative: from the working folder", L"sub\\a.conf", L"\\\\?\\" + here + L"\\sub\\a.conf"},
        {"relative, up one folder", L"..\\a.conf", L"\\\\?\\" + parent + L"\\a.conf"},
        {"rooted: on the working folder's drive", L"\\a.conf", L"\\\\?\\" + drive + L"\\a.conf"},
        {"already prefixed: taken as it is, dot-dot and all", L"\\\\?\\C:\\a\\..\\b.conf", L"\\\\?\\C:\\a\\..\\b.conf"},
        {"already prefixed share", L"\\\\?\\UNC\\server\\share\\a.conf", L"\\\\?\\UNC\\server\\share\\a.conf"},
        {"a device path is left alone", L"\\\\.\\pipe\\quorvelt", L"\\\\.\\pipe\\quorvelt"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Both sides are converted with utf8 before comparing, so a mismatch prints as readable
        // text.
        EXPECT_EQ(qvlt::testing::utf8(platform::extended_path(c.path)), qvlt::testing::utf8(c.expected));
    }
}
