// The program's own arguments: the installer's restart arguments of the Windows program and the
// command name and JSON text of qvlt-invoke.
#include "windows/support/windows_test_support.h"

#include "platform/system.h"

#include <algorithm>
#include <vector>

using namespace qvlt;
using qvlt::testing::arguments_child;

namespace {

// The child's two lists: main's argv, then what the platform layer read.
std::pair<std::vector<std::string>, std::vector<std::string>> read_lists(std::string const& text)
{
    std::pair<std::vector<std::string>, std::vector<std::string>> lists;
    auto* list = &lists.first;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        auto const line = text.substr(start, end - start);
        if (line == "--" && list == &lists.first)
            list = &lists.second;
        else
            list->push_back(line);
    }
    return lists;
}

} // namespace

TEST(WindowsProgramArguments, ArriveAsUtf8InEveryScript)
{
    struct Case {
        char const* why;
        std::vector<std::string> arguments;
    };
    Case const cases[] = {
        {"plain switches", {"--minimized", "x"}},
        {"a user's folder in code page 1252", {"C:\\Users\\Zo\xC3\xAB\\AppData"}},
        {"Cyrillic and Chinese", {"C:\\Users\\\xD0\x96\xD0\xB5\xD0\xBD\xD1\x8F", "\xE5\xBC\xA0\xE4\xBC\x9F"}},
        {"a JSON text for qvlt-invoke",
         {"save_profile", R"({"profile":"[Interface]\n# Zo)"
                          "\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC"
                          R"(","profile_name":"\")"
                          "\xD0\x96"
                          R"(\""})"}},
        {"outside the basic plane", {"\xF0\x9F\x94\x92 key"}},
        {"blanks, quotes, backslashes and an empty one", {"a b", "say \"hi\"", "C:\\dir\\", "C:\\my dir\\", ""}},
    };
    auto& os = platform::real_system();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> argv{arguments_child()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto const run = os.run_captured(argv);
        ASSERT_TRUE(run) << run.error_text();
        ASSERT_EQ(run->status.code, 0);
        auto const [from_main, from_platform] = read_lists(run->out);
        EXPECT_EQ(from_platform, c.arguments);
        // main's argv is in the ANSI code page: even a character that code page holds is not UTF-8.
        bool const ascii = std::all_of(c.arguments.begin(), c.arguments.end(), [](std::string const& argument) {
            return std::all_of(argument.begin(), argument.end(), [](char ch) { return (unsigned char)ch < 0x80; });
        });
        if (ascii) {
            EXPECT_EQ(from_main, c.arguments);
        } else {
            EXPECT_NE(from_main, c.arguments) << "main's argv was UTF-8: the runner's code page shows nothing";
        }
    }
}
