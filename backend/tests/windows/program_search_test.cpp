// Finding programs on Windows: the system's own folders before PATH, PATH without empty and
// relative entries, and WireGuard's tools by their variables.
#include "platform/system.h"
#include "windows/support/windows_test_support.h"
#include "wireguard/tool_location.h"

using namespace qvlt;
using qvlt::testing::copy_file;
using qvlt::testing::TempFolder;
using qvlt::testing::test_child;
using qvlt::testing::utf8;

namespace {

// Calls a Windows folder query such as GetSystemDirectoryW into a buffer of MAX_PATH + 1 wide
// characters and keeps as many characters as the query returns, which on success is the length
// without the terminating null, then converts them to UTF-8.
std::string folder_of(UINT(WINAPI* query)(LPWSTR, UINT))
{
    wchar_t buffer[MAX_PATH + 1];
    UINT const size = query(buffer, MAX_PATH + 1);
    return utf8(std::wstring(buffer, size));
}

// Lowers only the ASCII letters A to Z and leaves every other byte as it is, so UTF-8 sequences
// pass through unchanged; paths are compared this way because the case of a folder name may differ
// between what the search returns and what the system query returns.
std::string lower(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

} // namespace

// A user-writable folder early in PATH must not supply the program that raises the elevation
// prompt (powershell), reads the service state (sc) or opens folders (explorer.exe).
TEST(WindowsProgramSearch, SystemFoldersComeBeforePath)
{
    // The system folder and the Windows folder are the places the search must prefer over the
    // planted PATH folder below.
    auto const system = folder_of(&GetSystemDirectoryW);
    auto const windows = folder_of(&GetWindowsDirectoryW);
    auto const powershell_folder = system + "\\WindowsPowerShell\\v1.0";
    // Wine's prefix may lack PowerShell: the test puts a stand-in where Windows keeps it.
    CreateDirectoryW(qvlt::testing::wide(system + "\\WindowsPowerShell").c_str(), nullptr);
    // Both CreateDirectoryW results are ignored because the folders already exist on a real
    // Windows install, where the call simply fails.
    CreateDirectoryW(qvlt::testing::wide(powershell_folder).c_str(), nullptr);
    // Copies the test program only when no powershell.exe is there, so an existing one is never
    // overwritten.
    if (GetFileAttributesW(qvlt::testing::wide(powershell_folder + "\\powershell.exe").c_str()) == INVALID_FILE_ATTRIBUTES) {
        ASSERT_TRUE(copy_file(test_child(), powershell_folder + "\\powershell.exe"));
    }

    // Each planted name matches a program in a system folder, so any result from this folder shows
    // that PATH won.
    TempFolder planted;
    for (auto const* name : {"sc.exe", "powershell.exe", "explorer.exe", "reg.exe"})
        ASSERT_TRUE(copy_file(test_child(), planted.file(name)));
    // PATH holds only the planted folder, so PATH alone would resolve every name there.
    auto const os = platform::make_system({{"PATH", planted.path()}});

    struct Case {
        char const* name;
        std::string expected;
    };
    // Names are given both with and without .exe; explorer.exe is expected in the Windows folder,
    // not the system folder.
    Case const cases[] = {
        {"sc", system + "\\sc.exe"},
        {"powershell", powershell_folder + "\\powershell.exe"},
        {"explorer.exe", windows + "\\explorer.exe"},
        {"reg.exe", system + "\\reg.exe"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const found = os->find_program(c.name);
        ASSERT_TRUE(found);
        EXPECT_EQ(lower(*found), lower(c.expected));
    }
}

TEST(WindowsProgramSearch, PathSkipsEmptyAndRelativeEntries)
{
    TempFolder tools;
    ASSERT_TRUE(copy_file(test_child(), tools.file("qvlt-tool.exe")));
    // The working folder holds a tool of the same name: an empty or relative entry would find it.
    TempFolder working;
    ASSERT_TRUE(copy_file(test_child(), working.file("qvlt-tool.exe")));
    CreateDirectoryW((working.wpath() + L"\\bin").c_str(), nullptr);
    ASSERT_TRUE(copy_file(test_child(), working.file("bin\\qvlt-tool.exe")));
    // The working folder is saved here and restored at the end, so later tests do not run from a
    // temporary folder.
    wchar_t previous[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(working.wpath().c_str()));

    struct Case {
        char const* why;
        std::string path;
        std::optional<std::string> expected;
    };
    // A quoted absolute entry must have its quotes stripped to match. With only relative entries
    // nothing may be found. A bare name must gain the .exe extension.
    Case const cases[] = {
        {"empty entries first", ";;" + tools.path(), tools.file("qvlt-tool.exe")},
        {"dot and a relative folder first", ".;bin;" + tools.path(), tools.file("qvlt-tool.exe")},
        {"quoted absolute entry", "\"" + tools.path() + "\"", tools.file("qvlt-tool.exe")},
        {"only relative entries", ".;bin;", std::nullopt},
        {"the name without its extension", tools.path(), tools.file("qvlt-tool.exe")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const os = platform::make_system({{"PATH", c.path}});
        // Only the case named "the name without its extension" searches for the bare name; every
        // other case searches for qvlt-tool.exe.
        auto const found = os->find_program(std::string(c.why) == "the name without its extension" ? "qvlt-tool"
                                                                                                   : "qvlt-tool.exe");
        EXPECT_EQ(found, c.expected);
    }
    SetCurrentDirectoryW(previous);
}

TEST(WindowsProgramSearch, WireGuardToolsComeFromTheirVariablesThenPath)
{
    TempFolder chosen;
    TempFolder on_path;
    for (auto const* name : {"wireguard.exe", "wg.exe"}) {
        ASSERT_TRUE(copy_file(test_child(), chosen.file(name)));
        ASSERT_TRUE(copy_file(test_child(), on_path.file(name)));
    }
    struct Case {
        char const* why;
        std::map<std::string, std::string> environment;
        std::optional<std::string> wireguard, wg;
    };
    // WIREGUARD_EXE names a missing file and WG_EXE is empty. Both count as unset, so the search
    // falls back to PATH. The last case has no variables and an empty PATH.
    Case const cases[] = {
        {"variables win over PATH",
         {{"WIREGUARD_EXE", chosen.file("wireguard.exe")}, {"WG_EXE", chosen.file("wg.exe")}, {"PATH", on_path.path()}},
         chosen.file("wireguard.exe"),
         chosen.file("wg.exe")},
        {"a variable naming nothing falls through to PATH",
         {{"WIREGUARD_EXE", chosen.file("missing.exe")}, {"WG_EXE", ""}, {"PATH", on_path.path()}},
         on_path.file("wireguard.exe"),
         on_path.file("wg.exe")},
        {"relative PATH entries are skipped",
         {{"PATH", ".;" + on_path.path()}},
         on_path.file("wireguard.exe"),
         on_path.file("wg.exe")},
        {"nothing anywhere", {{"PATH", ""}}, std::nullopt, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const os = platform::make_system(c.environment);
        EXPECT_EQ(wireguard::find_wireguard_exe(*os), c.wireguard);
        auto const wg = wireguard::find_wg_exe(*os);
        // find_wg_exe returns a result that carries error text, so it is turned into an optional
        // to compare it with the expected path.
        EXPECT_EQ(wg ? std::optional<std::string>(*wg) : std::nullopt, c.wg);
        if (!c.wg) {
            // The exact message is checked because it is the text the user sees when wg.exe is
            // missing.
            EXPECT_EQ(wg.error_text(), "wg.exe not found; install WireGuard or set WG_EXE");
        }
    }
}
