// Child processes through the real Win32 layer: the command line a child reads back, its output
// and exit code, and the handles it may inherit.
#include "platform/system.h"
#include "platform/windows_command_line.h"
#include "windows/support/windows_test_support.h"

#include <vector>

using namespace qvlt;
using qvlt::testing::test_child;

namespace {

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

} // namespace

TEST(WindowsProcess, ChildReadsEveryArgumentBackAsSent)
{
    struct Case {
        char const* why;
        std::vector<std::string> arguments;
    };
    Case const cases[] = {
        {"plain words", {"query", "WireGuardTunnel$quorvelt"}},
        {"spaces", {"C:\\Program Files\\WireGuard\\wireguard.exe", "two  spaces", " lead", "trail "}},
        {"empty argument", {"", "after empty"}},
        {"quotes inside", {"say \"hi\"", "\"", "\"\""}},
        {"backslashes before a quote and at the end", {"a\\\"b", "C:\\dir\\", "C:\\dir\\\\", "\\\\server\\share\\"}},
        {"tabs and shell characters", {"a\tb", "&|<>^%!", "$ErrorActionPreference='Stop'; exit $p.ExitCode"}},
        {"non-ASCII", {"Zo\xC3\xAB", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xF0\x9F\x94\x92 key"}},
    };
    auto& os = platform::real_system();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> argv{test_child(), "argv"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto const run = os.run_captured(argv);
        ASSERT_TRUE(run) << run.error_text();
        EXPECT_EQ(run->status.code, 0);
        EXPECT_EQ(lines(run->out), c.arguments);
    }
}

namespace {

// explorer.exe reads its own command line: after its name, a comma outside double quotes ends one
// value (its switches are "/select,PATH" and the like), and the quotes are dropped.
std::vector<std::string> split_like_explorer(std::string const& rest)
{
    std::vector<std::string> values(1);
    bool quoted = false;
    for (char const c : rest) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            values.emplace_back();
        else
            values.back() += c;
    }
    return values;
}

} // namespace

// A redirected application data folder may hold a comma; the folder opener must still get it whole.
TEST(WindowsProcess, AFolderWithACommaArrivesWholeAtAProgramThatSplitsAtCommas)
{
    auto& os = platform::real_system();
    std::string const head = platform::windows_command_line({test_child(), "line"}) + " ";
    for (std::string const folder : {"D:\\Data,Private\\com.quorvelt.desktop\\wireguard", "C:\\Users\\a,b c\\x",
                                     "C:\\Users\\Zo\xC3\xAB,\xE5\xBC\xA0\\wireguard"}) {
        SCOPED_TRACE(folder);
        auto const run = os.run_captured({test_child(), "line", folder});
        ASSERT_TRUE(run) << run.error_text();
        ASSERT_EQ(run->out.substr(0, head.size()), head);
        EXPECT_EQ(split_like_explorer(run->out.substr(head.size())), std::vector<std::string>{folder});
    }
}

TEST(WindowsProcess, CapturesBothStreamsAndTheExitCode)
{
    struct Case {
        char const* why;
        char const* code;
        long long expected_code;
        char const* described;
    };
    Case const cases[] = {
        {"success", "0", 0, "exit code: 0"},
        {"service does not exist", "1060", 1060, "exit code: 1060"},
        {"bit 31 set: an NTSTATUS", "0xC0000005", 0xC0000005LL, "exit code: 0xc0000005"},
        {"all bits", "0xFFFFFFFF", 0xFFFFFFFFLL, "exit code: 0xffffffff"},
    };
    auto& os = platform::real_system();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        for (bool console_tool : {false, true}) {
            std::vector<std::string> const argv{test_child(), "exit", c.code, "out text\r\n", "err text"};
            auto const run = console_tool ? os.run_console_tool(argv) : os.run_captured(argv);
            ASSERT_TRUE(run) << run.error_text();
            EXPECT_EQ(run->status.code, c.expected_code);
            EXPECT_EQ(run->out, "out text\r\n");
            EXPECT_EQ(run->err, "err text");
            EXPECT_EQ(platform::describe(run->status), c.described);
        }
    }
}

TEST(WindowsProcess, AStartFailureIsTheSystemsText)
{
    auto const run = platform::real_system().run_captured({"C:\\no\\such\\program.exe"});
    ASSERT_FALSE(run);
    EXPECT_NE(run.error_text().find("(os error 3)"), std::string::npos) << run.error_text();
}

// Qt and Chromium leave handles of their own inheritable; a tool started meanwhile must get none
// of them (it could hold a file or pipe of ours open for as long as it runs).
TEST(WindowsProcess, ChildInheritsNoneOfThisProcesssOtherHandles)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    auto const value = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
    auto& os = platform::real_system();

    auto const captured = os.run_captured({test_child(), "write", value});
    ASSERT_TRUE(captured) << captured.error_text();
    EXPECT_EQ(captured->out, "not inherited\n");
    auto const console_tool = os.run_console_tool({test_child(), "write", value});
    ASSERT_TRUE(console_tool) << console_tool.error_text();
    EXPECT_EQ(console_tool->out, "not inherited\n");
    auto const inherited = os.run_inherited({test_child(), "write", value});
    ASSERT_TRUE(inherited) << inherited.error_text();

    DWORD waiting = 0;
    ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 0u) << "a child wrote into this process's pipe";
    CloseHandle(read_end);
    CloseHandle(write_end);
}
