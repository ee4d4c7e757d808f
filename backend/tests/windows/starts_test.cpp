// The starts whose child nobody waits for or reads: spawn_detached (CreateProcessW), the installer's
// open_with_parameters (ShellExecuteW) and the folder opener, through the real Win32 layer. Each
// child records what it got into a file, which the test waits for.
#include "platform/system.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"
#include "windows/support/windows_test_support.h"

#include <vector>

using namespace qvlt;
using qvlt::testing::copy_file;
using qvlt::testing::TempFolder;
using qvlt::testing::test_child;
using qvlt::testing::wait_for_file;

namespace {

std::string joined(std::vector<std::string> const& arguments)
{
    std::string text;
    for (auto const& argument : arguments)
        text += argument + "\n";
    return text;
}

struct ArgumentCase {
    char const* why;
    std::vector<std::string> arguments;
};

std::vector<ArgumentCase> const argument_cases = {
    {"plain words", {"/S", "--updated"}},
    {"spaces and an empty argument", {"C:\\Program Files\\Quorvelt\\quorvelt.exe", "", "two  spaces"}},
    {"quotes and backslashes before them", {"say \"hi\"", "a\\\"b", "C:\\dir\\"}},
    {"non-ASCII", {"Zo\xC3\xAB", "\xE5\xBC\xA0\xE4\xBC\x9F", "\xF0\x9F\x94\x92"}},
};

// The values after the program name of a command line as explorer.exe reads its own line: the
// rest after the blanks that follow the name, split at the commas outside double quotes, the quotes
// dropped. Read from the line itself, so that a quoting left out shows.
std::vector<std::string> explorer_values(std::string const& line)
{
    std::size_t at = line.starts_with('"') ? line.find('"', 1) : line.find(' ');
    at = at == std::string::npos ? line.size() : at + 1;
    while (at < line.size() && line[at] == ' ')
        ++at;
    std::vector<std::string> values{""};
    bool quoted = false;
    for (; at < line.size(); ++at) {
        if (line[at] == '"')
            quoted = !quoted;
        else if (line[at] == ',' && !quoted)
            values.emplace_back();
        else
            values.back() += line[at];
    }
    return values;
}

} // namespace

TEST(WindowsStarts, ADetachedChildGetsEveryArgumentAsSent)
{
    TempFolder folder(L"\u5F20");
    auto& os = platform::real_system();
    int row = 0;
    for (auto const& c : argument_cases) {
        SCOPED_TRACE(c.why);
        auto const record = folder.file("detached-" + std::to_string(row++) + ".txt");
        std::vector<std::string> argv{test_child(), "record", record};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto const started = os.spawn_detached(argv);
        ASSERT_TRUE(started) << started.error_text();
        EXPECT_EQ(wait_for_file(record), joined(c.arguments));
    }
}

TEST(WindowsStarts, ADetachedStartThatCannotBeginFailsWithTheSystemsText)
{
    TempFolder folder;
    auto& os = platform::real_system();
    struct Case {
        char const* why;
        std::vector<std::string> argv;
        std::string error_holds;
    };
    Case const cases[] = {
        {"no such program", {folder.file("missing.exe")}, "(os error 2)"},
        {"no such folder", {"C:\\no\\such\\program.exe"}, "(os error 3)"},
        {"nothing to start", {}, "(os error 87)"},
        {"a NUL would cut the command line", {test_child(), "record", std::string("a\0b", 3)}, platform::nul_argument_text()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const started = os.spawn_detached(c.argv);
        ASSERT_FALSE(started);
        EXPECT_NE(started.error_text().find(c.error_holds), std::string::npos) << started.error_text();
    }
}

// The installer's start: ShellExecuteW with the verb "open" and the parameters as one text, which
// the installer splits by the rules that windows_command_line quotes for.
TEST(WindowsStarts, TheInstallerGetsItsParametersThroughTheShell)
{
    TempFolder folder(L"Zo\u00EB");
    auto& os = platform::real_system();
    int row = 0;
    for (auto const& c : argument_cases) {
        SCOPED_TRACE(c.why);
        auto const record = folder.file("installer-" + std::to_string(row++) + ".txt");
        std::vector<std::string> parameters{"record", record};
        parameters.insert(parameters.end(), c.arguments.begin(), c.arguments.end());
        auto const opened = os.open_with_parameters(test_child(), platform::windows_command_line(parameters));
        ASSERT_TRUE(opened) << opened.error_text();
        EXPECT_EQ(wait_for_file(record), joined(c.arguments));
    }
    auto const missing = os.open_with_parameters(folder.file("missing-setup.exe"), "/S");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error_text().find("(os error 2)"), std::string::npos) << missing.error_text();
    auto const cut = os.open_with_parameters(test_child(), std::string("record x\0y", 10));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error_text(), platform::nul_argument_text());
}

// open_folder once explorer.exe is found (the search order is WindowsProgramSearch's): the folder
// arrives as one value, and explorer's 1 after a hand-over to the running shell is a success.
TEST(WindowsStarts, TheFolderOpenerGetsTheFolderAndItsOneIsASuccess)
{
    TempFolder opener_folder;
    auto const explorer = opener_folder.file("explorer.exe");
    ASSERT_TRUE(copy_file(test_child(), explorer));
    auto const write = [&](std::string const& name, std::string const& text) {
        HANDLE const file = CreateFileW(qvlt::testing::wide(opener_folder.file(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
        CloseHandle(file);
    };
    struct Case {
        char const* why;
        std::string folder;
        char const* code; // the opener's exit code, nullptr for explorer's usual 1
        long long answered;
    };
    Case const cases[] = {
        {"handed to the running shell", "C:\\Users\\u\\AppData\\Roaming\\com.quorvelt.desktop\\wireguard", nullptr, 0},
        {"opened by itself",
         "C:\\Users\\Anne O\xE2\x80\x99"
         "Brien\\wireguard",
         "0", 0},
        {"a comma, which explorer reads as the end of a value", "D:\\Data,Private\\wireguard", nullptr, 0},
        {"any other code is the opener's", "C:\\Users\\\xE5\xBC\xA0\xE4\xBC\x9F\\wireguard", "2", 2},
    };
    auto& os = platform::real_system();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        DeleteFileW(qvlt::testing::wide(opener_folder.file("code.txt")).c_str());
        DeleteFileW(qvlt::testing::wide(opener_folder.file("opened.txt")).c_str());
        if (c.code)
            write("code.txt", c.code);
        auto const status = platform::open_folder_with(os, explorer, c.folder);
        ASSERT_TRUE(status) << status.error_text();
        EXPECT_EQ(status->code, c.answered);
        auto const opened = qvlt::testing::read_small_file(opener_folder.file("opened.txt"));
        ASSERT_TRUE(opened) << "the opener has ended when open_folder answers";
        EXPECT_EQ(*opened, platform::windows_command_line({explorer, c.folder}));
        EXPECT_EQ(explorer_values(*opened), std::vector<std::string>{c.folder}) << *opened;
    }
    auto const missing = platform::open_folder_with(os, opener_folder.file("none\\explorer.exe"), "C:\\");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error_text().find("(os error 3)"), std::string::npos) << missing.error_text();
}
