// The Windows road of save_profile and generate_keys through the real Win32 layer: the environment
// lookup, the profile folder, the private write and the random source, under user folders whose
// names the ANSI code page cannot hold, with names and paths past the Win32 limits.
#include "base/fault_points.h"
#include "platform/system.h"
#include "windows/support/windows_test_support.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace qvlt;
using qvlt::testing::TempFolder;
using qvlt::testing::utf8;
using qvlt::testing::wide;

namespace {

// The test's own file calls take the "\\?\" form, so that they reach every path of these tests.
std::wstring long_form(std::string const& path) { return L"\\\\?\\" + wide(path); }

// Reads the whole file through its "\\?\" form in 4096-byte pieces until ReadFile fails or reports
// zero bytes; nullopt only when the file cannot be opened, so an existing empty file gives an
// empty string.
std::optional<std::string> read_file(std::string const& path)
{
    HANDLE const file = CreateFileW(long_form(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// CREATE_ALWAYS makes the file or truncates an existing one, and share mode 0 keeps other openers
// out while the bytes go in through one WriteFile call.
void write_file(std::string const& path, std::string const& bytes)
{
    HANDLE const file = CreateFileW(long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// False both for a missing path and for a path that exists but is a file.
bool is_folder(std::string const& path)
{
    DWORD const attributes = GetFileAttributesW(long_form(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The names come sorted and without "." and "..", so tests compare whole vectors; a folder that
// cannot be listed gives an empty list.
std::vector<std::string> names_in(std::string const& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE const search = FindFirstFileW((long_form(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::wstring const name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(utf8(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Sets a file's last write time to `minutes` ago.
void age_file(std::string const& path, int minutes)
{
    HANDLE const file = CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    // FILETIME counts 100-nanosecond ticks, 10,000,000 per second, so 11 minutes subtracts 11 × 60
    // × 10,000,000 = 6,600,000,000 ticks from now.
    time.QuadPart -= static_cast<unsigned long long>(minutes) * 60 * 10'000'000;
    FILETIME const written{time.LowPart, time.HighPart};
    // Only the last write time is set; the null arguments leave creation and access times as they
    // are.
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

// Zoë is in code page 1252, the others are not.
std::array<wchar_t const*, 3> const user_names = {L"Zo\u00EB", L"\u5F20\u4F1F", L"\u0416\u0435\u043D\u044F"};

} // namespace

TEST(WindowsProfileFiles, SaveProfileRoadUnderUserFoldersOfEveryScript)
{
    auto& os = platform::real_system();
    for (auto const* user : user_names) {
        SCOPED_TRACE(utf8(user));
        TempFolder home(user);
        // The environment as the system hands it over: APPDATA of this user.
        auto const roaming = home.path() + "\\AppData\\Roaming";
        // The value passes through the real process environment under a test name, so os.env meets
        // the UTF-16 to UTF-8 conversion; the variable is removed right after the lookup so it
        // does not reach later cases.
        ASSERT_TRUE(SetEnvironmentVariableW(L"QVLT_TEST_APPDATA", wide(roaming).c_str()));
        auto const looked_up = os.env("QVLT_TEST_APPDATA");
        SetEnvironmentVariableW(L"QVLT_TEST_APPDATA", nullptr);
        ASSERT_EQ(looked_up, roaming);

        // The folder is built with the Windows path style under the looked-up roaming folder, and
        // a second create_directories on it must succeed too.
        auto const folder = platform::join_path(*looked_up, "com.quorvelt.desktop\\wireguard", platform::PathStyle::Windows);
        auto const made = os.create_directories(folder);
        ASSERT_TRUE(made) << made.error_text();
        EXPECT_TRUE(is_folder(folder)) << "the folder is where the UTF-16 path says, not under a mangled name";
        EXPECT_TRUE(os.create_directories(folder)) << "an existing folder is no error";

        auto const file = folder + "\\quorvelt.conf";
        std::string const first = "[Interface]\r\nPrivateKey = first\r\n# " + utf8(user) + "\r\n";
        auto written = os.write_private_file(file, first);
        ASSERT_TRUE(written) << written.error_text();
        EXPECT_EQ(read_file(file), first);
        EXPECT_TRUE(os.path_exists(file));
        // The second content is shorter than the first, so any tail of the first would show in the
        // read that follows.
        written = os.write_private_file(file, "short");
        ASSERT_TRUE(written) << written.error_text();
        EXPECT_EQ(read_file(file), "short") << "the second save replaces the whole file";
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"quorvelt.conf"}) << "no temporary file left";
    }
}

TEST(WindowsProfileFiles, GenerateKeysRoadDrawsFromTheSystemsRandomSource)
{
    auto& os = platform::real_system();
    std::array<unsigned char, 32> first{};
    std::array<unsigned char, 32> second{};
    ASSERT_TRUE(os.random_bytes(first));
    ASSERT_TRUE(os.random_bytes(second));
    // Two separate 32-byte draws must differ from each other.
    EXPECT_NE(first, second);
    EXPECT_NE(first, (std::array<unsigned char, 32>{}));
    EXPECT_TRUE(os.random_bytes(std::span<unsigned char>())) << "nothing asked, nothing drawn";
    // One mebibyte asks far more than a key needs; uniform bytes give about 1048576 × 255/256 ≈
    // 1044480 nonzero bytes, well above the half that the check below demands.
    std::vector<unsigned char> large(1 << 20);
    ASSERT_TRUE(os.random_bytes(large));
    EXPECT_GT(std::count_if(large.begin(), large.end(), [](unsigned char byte) { return byte != 0; }), 1 << 19);
}

TEST(WindowsProfileFiles, EnvironmentValuesComeBackAsUtf8)
{
    auto& os = platform::real_system();
    std::wstring long_value;
    // 300 copies of two characters make 600 UTF-16 units, which become 1800 UTF-8 bytes at three
    // bytes each.
    for (int i = 0; i < 300; ++i)
        long_value += L"\u5F20\u4F1F";
    struct Case {
        char const* why;
        std::wstring value;
        std::string expected;
    };
    Case const cases[] = {
        {"a user folder in code page 1252", L"C:\\Users\\Zo\u00EB\\AppData\\Roaming", "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming"},
        {"Chinese, longer than the first buffer", long_value, utf8(long_value)},
        {"outside the basic plane", L"\U0001F512", "\xF0\x9F\x94\x92"},
        {"an unpaired surrogate keeps its three bytes", std::wstring(1, wchar_t(0xD800)) + L"x", "\xED\xA0\x80x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(SetEnvironmentVariableW(L"QVLT_TEST_VALUE", c.value.c_str()));
        EXPECT_EQ(os.env("QVLT_TEST_VALUE"), c.expected);
    }
    // Once the variable is removed, env must report nullopt rather than an empty string.
    SetEnvironmentVariableW(L"QVLT_TEST_VALUE", nullptr);
    EXPECT_EQ(os.env("QVLT_TEST_VALUE"), std::nullopt);
    // The name itself is non-ASCII, so the lookup has to convert the UTF-8 name it is given, not
    // only the value it returns.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QVLT_TEST_\u00C4", L"set"));
    EXPECT_EQ(os.env("QVLT_TEST_\xC3\x84"), "set") << "a non-ASCII name";
    SetEnvironmentVariableW(L"QVLT_TEST_\u00C4", nullptr);
}

// Tunnel names have no length limit: a profile's name may reach the 255-character limit of a name,
// and under a user's folder its path passes the 260 characters of a whole Win32 path.
TEST(WindowsProfileFiles, NamesNearTheNameLimitAndPathsPastThePathLimitAreWritten)
{
    auto& os = platform::real_system();
    TempFolder base(user_names[0]);
    // Each of the two long segments has 120 characters; with the separators and "\wireguard" the
    // folder is 252 characters past the base, and adding "\quorvelt.conf" makes 266, over 260
    // whatever the base's length.
    auto const deep = base.path() + "\\" + std::string(120, 'd') + "\\" + std::string(120, 'e') + "\\wireguard";
    struct Case {
        char const* why;
        std::string folder;
        std::string name;
    };
    Case const cases[] = {
        {"a tunnel name of 240 characters", base.path(), std::string(240, 't') + ".conf"},
        {"245 characters", base.path(), std::string(245, 'u') + ".conf"},
        {"250 characters: the name's limit", base.path(), std::string(250, 'v') + ".conf"},
        {"a folder past the path limit", deep, "quorvelt.conf"},
        {"a long name in a folder past the path limit", deep, std::string(200, 'w') + ".conf"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const made = os.create_directories(c.folder);
        ASSERT_TRUE(made) << made.error_text();
        EXPECT_TRUE(is_folder(c.folder));
        auto const file = c.folder + "\\" + c.name;
        // Every case must pass 260 characters; for a case in the base folder, a 245-character name
        // plus its "\" needs a base path of only 15 characters to get there.
        EXPECT_GT(file.size(), 260u);
        auto const written = os.write_private_file(file, "[Interface]\n");
        ASSERT_TRUE(written) << written.error_text();
        EXPECT_EQ(read_file(file), "[Interface]\n");
        EXPECT_TRUE(os.path_exists(file));
        auto const names = names_in(c.folder);
        // The writer's temporary files start with ".qvlt-tmp-", as the sweep test below spells
        // out, so none of them may remain after a successful write.
        EXPECT_EQ(
            std::count_if(names.begin(), names.end(), [](std::string const& name) { return name.starts_with(".qvlt-tmp-"); }), 0)
            << "no temporary file left";
    }
    // A missing file inside the deep folder reads as absent.
    EXPECT_FALSE(os.path_exists(deep + "\\missing.conf"));
}

// The "\\?\" form that lifts the length limit also turns the Win32 path rules off; the paths still
// name what they name without it.
TEST(WindowsProfileFiles, PathsAreReadByTheWin32Rules)
{
    auto& os = platform::real_system();
    TempFolder folder(user_names[2]);
    // The path is given with forward slashes, while the check looks for the folder under its
    // backslash form.
    auto const made = os.create_directories(folder.path() + "/forward/slashes");
    ASSERT_TRUE(made) << made.error_text();
    EXPECT_TRUE(is_folder(folder.file("forward\\slashes")));

    struct Case {
        char const* why;
        std::string path;
        std::string lands_at;
    };
    Case const cases[] = {
        {"forward slashes", folder.path() + "/forward/slashes/a.conf", folder.file("forward\\slashes\\a.conf")},
        {"dot and dot-dot", folder.path() + "\\forward\\.\\..\\b.conf", folder.file("b.conf")},
        {"a name's trailing dots and blanks are dropped", folder.file("c.conf. ."), folder.file("c.conf")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case writes its own description as content, so the read at the landing path shows
        // which case put the file there.
        auto const written = os.write_private_file(c.path, c.why);
        ASSERT_TRUE(written) << written.error_text();
        EXPECT_EQ(read_file(c.lands_at), c.why);
        EXPECT_TRUE(os.path_exists(c.path));
    }
    // Exactly three names: dot-dot climbed out of forward for b.conf, the trailing ". ." was
    // stripped from c.conf, and a.conf lies inside forward.
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"b.conf", "c.conf", "forward"}));
}

TEST(WindowsProfileFiles, TheNextWriteClearsStaleTemporaryFilesOfOursOnly)
{
    auto& os = platform::real_system();
    TempFolder folder(user_names[1]);
    // Windows process ids are multiples of four below 2^32; these two run nowhere.
    std::string const ended = "4294967292";
    // 99999996 is 24,999,999 × 4, a valid-looking id with fewer digits than the largest one above.
    std::string const ended_short = "99999996";
    // This process is running, so whether its files go depends on their age alone.
    std::string const self = std::to_string(GetCurrentProcessId());
    struct Case {
        char const* why;
        std::string name;
        int age_minutes;
        bool kept;
    };
    Case const cases[] = {
        {"its process has ended", ".qvlt-tmp-" + ended_short + "-a1B2c3", 0, false},
        {"the largest process id, ended", ".qvlt-tmp-" + ended + "-a1B2c3", 0, false},
        {"this process's own, written a moment ago", ".qvlt-tmp-" + self + "-a1B2c3", 0, true},
        {"a running process's, untouched for 11 minutes", ".qvlt-tmp-" + self + "-d4E5f6", 11, false},
        {"a running process's, untouched for 9 minutes", ".qvlt-tmp-" + self + "-g7H8i9", 9, true},
        {"not of our form: the old temporary name", "x.conf.tmp" + ended_short, 60, true},
        {"not of our form: no process id", ".qvlt-tmp-abc-a1B2c3", 60, true},
        {"not of our form: a longer tail", ".qvlt-tmp-" + ended + "-a1B2c3d", 60, true},
        {"a profile", "old.conf", 60, true},
    };
    // Every file is written and aged before the write that sweeps; an age of 0 sets the last write
    // time to now.
    for (auto const& c : cases) {
        write_file(folder.file(c.name), "PrivateKey = left over");
        age_file(folder.file(c.name), c.age_minutes);
    }
    // A folder bearing a well-formed temporary name of an ended process shows that the sweep takes
    // files only.
    ASSERT_TRUE(CreateDirectoryW(wide(folder.file(".qvlt-tmp-" + ended + "-folder")).c_str(), nullptr));
    // Writing x.conf is what sweeps the folder's left-over temporary files.
    auto const written = os.write_private_file(folder.file("x.conf"), "new");
    ASSERT_TRUE(written) << written.error_text();
    auto const left = names_in(folder.path());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The 9 and 11 minute cases together require a running process's file to go after 11
        // minutes untouched and to stay at 9, so the age limit lies between them.
        EXPECT_EQ(std::count(left.begin(), left.end(), c.name), c.kept ? 1 : 0);
    }
    EXPECT_EQ(std::count(left.begin(), left.end(), ".qvlt-tmp-" + ended + "-folder"), 1) << "a folder is not ours";
    EXPECT_EQ(read_file(folder.file("x.conf")), "new");
    auto const kept = std::count_if(std::begin(cases), std::end(cases), [](Case const& c) { return c.kept; });
    // Six of the nine cases are kept, so the folder must hold eight names: those six, the folder
    // and x.conf.
    EXPECT_EQ(left.size(), std::size_t(kept) + 2) << "the kept ones, the folder and x.conf: no temporary file of this write";
}

// Memory that runs out in the middle of the sweep of left-over temporary files fails the write, and
// the search of the folder ends with it. A search left open holds the folder without sharing its
// removal, so the folder could not go until the program ends.
TEST(WindowsProfileFiles, ASweepThatRunsOutOfMemoryLeavesNoSearchOpen)
{
    auto& os = platform::real_system();
    TempFolder base;
    auto const folder = base.file("wireguard");
    ASSERT_TRUE(os.create_directories(folder));
    auto const left_over = folder + "\\.qvlt-tmp-99999996-a1B2c3";
    write_file(left_over, "PrivateKey = left over");
    // Armed, the TemporaryFileSweep point makes the write throw std::bad_alloc, as the next line
    // expects; disarm_all follows at once so later calls run unfaulted.
    fault::arm(fault::Point::TemporaryFileSweep);
    EXPECT_THROW((void)os.write_private_file(folder + "\\x.conf", "new"), std::bad_alloc);
    fault::disarm_all();
    // The left-over file of an ended process is still there because the sweep stopped, and x.conf
    // was never created.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{".qvlt-tmp-99999996-a1B2c3"}) << "nothing was written";
    ASSERT_TRUE(DeleteFileW(long_form(left_over).c_str()));
    // The left-over file is deleted first so the folder is empty; RemoveDirectoryW then fails only
    // if some handle, such as an unclosed search, still holds the folder.
    EXPECT_TRUE(RemoveDirectoryW(long_form(folder).c_str())) << "the folder's search is still open: error " << GetLastError();
}
