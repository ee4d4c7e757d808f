// The download-folder sweep on Windows: std::filesystem over UTF-16 names and file times, and
// whether a folder's process still runs from the real process table.
#include "platform/system.h"
#include "updates/installer_folders.h"
#include "windows/support/windows_test_support.h"

#include <algorithm>
#include <vector>

using namespace qvlt;
using qvlt::testing::TempFolder;
using qvlt::testing::wide;

namespace {

void write_file(std::wstring const& path)
{
    HANDLE const file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "MZ half", 7, &written, nullptr);
    CloseHandle(file);
}

// Sets the last write time of a file or folder to an hour ago.
void age_an_hour(std::wstring const& path)
{
    HANDLE const handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 3600ull * 10'000'000;
    FILETIME const written{time.LowPart, time.HighPart};
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &written));
    CloseHandle(handle);
}

bool exists(std::wstring const& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_link(std::wstring const& path)
{
    DWORD const attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

TEST(WindowsStaleFolders, FoldersOfEndedProcessesGoAndTheRestStays)
{
    TempFolder temp(L"\u0416");
    auto& os = platform::real_system();
    // Windows process ids are multiples of four below 2^32; this one runs nowhere.
    std::wstring const ended = L"4294967292";
    std::wstring const self = std::to_wstring(GetCurrentProcessId());
    struct Case {
        char const* why;
        std::wstring name;
        bool aged; // unchanged for an hour: before this process started
        bool marked; // holds the hand-over marker
        bool own; // made by this process (remembered)
        bool kept;
    };
    Case const cases[] = {
        {"a download whose process has ended", L"Quorvelt-0.1.0-0123456789abcdef-pid" + ended, false, false, false, false},
        {"handed over a moment ago: the installer may still run from it", L"Quorvelt-0.1.0-1111111111111111-pid" + ended, false,
         true, false, true},
        {"handed over an hour ago", L"Quorvelt-0.1.0-2222222222222222-pid" + ended, true, true, false, false},
        {"a running process's, changed since it started", L"Quorvelt-0.1.0-3333333333333333-pid" + self, false, false, false,
         true},
        {"the id's holder started after the last change: its maker had ended", L"Quorvelt-0.1.0-4444444444444444-pid" + self,
         true, false, false, false},
        {"this process's own, whatever the clock says", L"Quorvelt-0.1.0-5555555555555555-pid" + self, true, false, true, true},
        {"the form without an id, an hour old", L"Quorvelt-0.1.0-6666666666666666", true, false, false, false},
        {"the form without an id, changed a moment ago", L"Quorvelt-0.1.0-7777777777777777", false, false, false, true},
        {"another program's", L"Other-0.1.0-0123456789abcdef-pid" + ended, true, false, false, true},
    };
    for (auto const& c : cases) {
        auto const folder = temp.wpath() + L"\\" + c.name;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        std::vector<std::wstring> files{folder + L"\\Quorvelt-0.1.0.part"};
        if (c.marked)
            files.push_back(folder + L"\\handed-over");
        for (auto const& file : files) {
            write_file(file);
            if (c.aged)
                age_an_hour(file);
        }
        if (c.aged)
            age_an_hour(folder);
        if (c.own)
            updates::remember_own_folder(qvlt::testing::utf8(c.name));
    }
    write_file(temp.wpath() + L"\\Quorvelt-0.1.0-8888888888888888-pid" + ended);

    updates::remove_stale_folders(std::filesystem::path(temp.wpath()), "Quorvelt", os);

    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(exists(temp.wpath() + L"\\" + c.name), c.kept);
        if (c.own)
            updates::forget_own_folder(qvlt::testing::utf8(c.name));
    }
    EXPECT_TRUE(exists(temp.wpath() + L"\\Quorvelt-0.1.0-8888888888888888-pid" + ended)) << "a file in our name is not ours";
}

// Links in the temporary folder, which anyone who can write there can plant (a junction needs no
// special rights). tools/check-windows.sh makes them with `ln -s` before the tests start: Wine reads
// a Unix symbolic link as a reparse point, while its CreateSymbolicLinkW answers TRUE and makes
// nothing. QVLT_LINK_SWEEP_FOLDER names the folder that holds them:
//   temp\Quorvelt-0.1.0-0123456789abcdef-pid4294967292   a link to top-target
//   temp\Quorvelt-0.1.0-1111111111111111-pid4294967292\  a stale folder that holds a download and
//     inner-link                                          a link to inner-target
//   top-target\, inner-target\                            precious.txt and sub\deep.txt each
// Wine cannot remove such a link without harm: its RemoveDirectoryW leaves it, and it reads a link
// to a file as the file and deletes the target with it (so no file link here). Windows removes the
// link and then the folder.
TEST(WindowsStaleFolders, NoLinkIsFollowedNeitherInOurNameNorInsideAStaleFolder)
{
    wchar_t fixture[MAX_PATH + 1];
    DWORD const length = GetEnvironmentVariableW(L"QVLT_LINK_SWEEP_FOLDER", fixture, MAX_PATH + 1);
    ASSERT_TRUE(length > 0 && length <= MAX_PATH) << "QVLT_LINK_SWEEP_FOLDER is set by tools/check-windows.sh";
    std::wstring const root(fixture, length);
    std::wstring const temp = root + L"\\temp";
    std::wstring const top_link = temp + L"\\Quorvelt-0.1.0-0123456789abcdef-pid4294967292";
    std::wstring const stale = temp + L"\\Quorvelt-0.1.0-1111111111111111-pid4294967292";
    ASSERT_TRUE(is_link(top_link)) << "the fixture's links read as links";
    ASSERT_TRUE(is_link(stale + L"\\inner-link"));

    updates::remove_stale_folders(std::filesystem::path(temp), "Quorvelt", platform::real_system());

    for (auto const* target : {L"top-target", L"inner-target"}) {
        SCOPED_TRACE(qvlt::testing::utf8(target));
        auto const folder = root + L"\\" + target;
        EXPECT_EQ(qvlt::testing::read_small_file(qvlt::testing::utf8(folder + L"\\precious.txt")), "precious\n");
        EXPECT_EQ(qvlt::testing::read_small_file(qvlt::testing::utf8(folder + L"\\sub\\deep.txt")), "deep\n");
    }
    EXPECT_TRUE(is_link(top_link)) << "a link in our name is left alone";
    EXPECT_FALSE(exists(stale + L"\\Quorvelt-0.1.0.part")) << "the stale folder is emptied";
    if (exists(stale)) {
        EXPECT_TRUE(is_link(stale + L"\\inner-link")) << "only a link that could not be removed is left";
    }
}
