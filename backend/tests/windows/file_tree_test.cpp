// Links as the platform layer reads them, and the folder walk of remove_tree, also when a folder is
// swapped for a link between its listing and its opening. Wine reads a Unix symbolic link as a
// reparse point, while its CreateSymbolicLinkW answers TRUE and makes nothing, and its MoveFileExW
// of a link moves the target: the links come from Linux's ln. QVLT_LINK_SWEEP_FOLDER names the folder that tools/check-windows.sh prepared,
// QVLT_LINK_SWEEP_UNIX_FOLDER the same folder as Linux names it:
//   is-link\dir-link   a link to top-target
//   is-link\dangling   a link to a name that does not exist
//   top-target\        a plain folder
//   swap-target\       precious.txt and sub\deep.txt
#include "platform/file_tree.h"
#include "platform/windows_text.h"
#include "windows/support/windows_test_support.h"

#include <iostream>
#include <string>

using namespace qvlt;

namespace {

std::wstring variable(wchar_t const* name)
{
    wchar_t value[MAX_PATH + 1];
    DWORD const length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return {};
    return std::wstring(value, length);
}

bool exists(std::wstring const& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool reads_as_link(std::wstring const& path)
{
    DWORD const attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void write_file(std::wstring const& path)
{
    HANDLE const file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "MZ half", 7, &written, nullptr);
    CloseHandle(file);
}

// Makes `link` a Unix symbolic link to `target` with Linux's ln, which Wine starts as a Unix
// process (with no handle to wait on); true once the link reads as one, within 60 s.
bool plant_link(std::string const& unix_target, std::string const& unix_link, std::wstring const& link)
{
    // Wine splits the command line by the Windows rules into the Unix program's arguments.
    auto command = qvlt::testing::wide("/bin/ln -s \"" + unix_target + "\" \"" + unix_link + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    if (started.hProcess)
        CloseHandle(started.hProcess);
    if (started.hThread)
        CloseHandle(started.hThread);
    auto const until = GetTickCount64() + 60'000;
    while (!reads_as_link(link)) {
        if (GetTickCount64() > until)
            return false;
        Sleep(10);
    }
    return true;
}

} // namespace

// libstdc++'s symlink_status reads a directory link as a plain folder (and a dangling one as no
// file at all), so an is_link built on it fails the link rows.
TEST(WindowsFileTree, IsLinkAsksTheNameItself)
{
    auto const root = variable(L"QVLT_LINK_SWEEP_FOLDER");
    ASSERT_FALSE(root.empty()) << "QVLT_LINK_SWEEP_FOLDER is set by tools/check-windows.sh";
    struct Case {
        char const* why;
        std::wstring path;
        bool link;
        bool dangling;
    };
    Case const cases[] = {
        {"a directory link", root + L"\\is-link\\dir-link", true, false},
        {"a plain folder", root + L"\\top-target", false, false},
        {"a dangling link", root + L"\\is-link\\dangling", true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.dangling && !exists(c.path)) {
            // Wine 8 shows a dangling Unix link to no Win32 call (GetFileAttributesW, FindFirstFileW
            // and CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT answer "not found", and its folder's
            // listing leaves it out); Windows reads it as a reparse point.
            std::cout << "[ SKIPPED  ] " << c.why << ": Wine shows no such name\n";
            continue;
        }
        std::error_code error;
        EXPECT_EQ(platform::is_link(std::filesystem::path(c.path), error), c.link);
        EXPECT_FALSE(error) << error.message();
    }
}

// More names in one folder than one read of its listing returns (64 KiB hold about 430 of these),
// and a chain of folders past 260 characters: each level is emptied and removed after the ones
// below it.
TEST(WindowsFileTree, AWideAndDeepTreeIsRemovedWhole)
{
    qvlt::testing::TempFolder temp;
    auto const top = L"\\\\?\\" + temp.wpath() + L"\\tree";
    ASSERT_TRUE(CreateDirectoryW(top.c_str(), nullptr));
    for (int i = 0; i < 600; ++i)
        write_file(top + L"\\download-piece-" + std::to_wstring(i) + L".part");
    auto folder = top;
    for (int depth = 0; depth < 40; ++depth) {
        folder += L"\\level-" + std::to_wstring(depth);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        write_file(folder + L"\\piece");
    }
    ASSERT_GT(folder.size(), 300u);

    std::error_code error;
    platform::remove_tree(std::filesystem::path(top), error);

    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(exists(top));
}

// The swap comes between the listing that found `inner` and the walk's opening of it: a walk that
// enters by path then enters the link and empties its target.
TEST(WindowsFileTree, AFolderSwappedForALinkAfterItsListingIsNotEntered)
{
    auto const root = variable(L"QVLT_LINK_SWEEP_FOLDER");
    auto const unix_root = qvlt::testing::utf8(variable(L"QVLT_LINK_SWEEP_UNIX_FOLDER"));
    ASSERT_FALSE(root.empty() || unix_root.empty()) << "both are set by tools/check-windows.sh";
    auto const folder = root + L"\\swap";
    auto const stale = folder + L"\\stale";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(stale.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((stale + L"\\inner").c_str(), nullptr));
    write_file(stale + L"\\Quorvelt-0.1.0.part");
    write_file(stale + L"\\inner\\piece");

    int swaps = 0;
    std::error_code error;
    platform::remove_tree_with(std::filesystem::path(stale), error, [&](std::wstring_view name) {
        if (name != L"inner")
            return;
        ++swaps;
        ASSERT_TRUE(MoveFileExW((stale + L"\\inner").c_str(), (folder + L"\\moved-away").c_str(), 0));
        ASSERT_TRUE(plant_link(unix_root + "/swap-target", unix_root + "/swap/stale/inner", stale + L"\\inner"));
    });

    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(qvlt::testing::read_small_file(qvlt::testing::utf8(root + L"\\swap-target\\precious.txt")), "precious\n");
    EXPECT_EQ(qvlt::testing::read_small_file(qvlt::testing::utf8(root + L"\\swap-target\\sub\\deep.txt")), "deep\n");
    EXPECT_TRUE(exists(folder + L"\\moved-away\\piece")) << "what was moved out of the walk is not the walk's";
    EXPECT_FALSE(exists(stale + L"\\Quorvelt-0.1.0.part")) << "the rest is removed";
    EXPECT_TRUE(reads_as_link(stale + L"\\inner")) << "the link is left";
    EXPECT_TRUE(error) << "a folder left whole is a failure";
}
