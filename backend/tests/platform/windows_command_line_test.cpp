/*
 * Tests quote_windows_argument and windows_command_line against split_like_windows, which plays
 * the child's part and follows the documented Windows splitting rules. A round trip through the
 * splitter checks the quoting without starting a process. The cases expect quotes for an empty
 * argument, a blank, a tab, a double quote or a comma. They expect none for plain text,
 * backslashes or non-ASCII bytes.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

using namespace qvlt::platform;
using Argv = std::vector<std::string>;

namespace {

// The documented splitting of CommandLineToArgvW, as the child will do it: the program name ends at
// the first blank outside quotes (quotes toggle, no escapes); then 2n backslashes and a quote give
// n backslashes and toggle quoting, 2n+1 give n and a literal quote, other backslashes are literal,
// and "" inside quotes is a literal quote.
Argv split_like_windows(std::string const& line)
{
    Argv argv;
    std::size_t i = 0;
    std::string program;
    bool quoted = false;
    // The program name follows its own rule: a quote only toggles quoting and every backslash is
    // kept, so a quoted path with blanks ends at the first blank after the closing quote.
    for (; i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if ((line[i] == ' ' || line[i] == '\t') && !quoted) {
            break;
        } else {
            program += line[i];
        }
    }
    argv.push_back(program);
    // Blanks and tabs between arguments are skipped; trailing ones add no empty argument, because
    // the loop breaks before pushing anything.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string argument;
        quoted = false;
        while (i < line.size()) {
            char const c = line[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\')
                    ++count, ++i;
                // Worked case: three backslashes then a quote give one backslash (3/2) and, since
                // 3 is odd, a literal quote; two backslashes then a quote give one backslash, and
                // the quote is left to toggle quoting on the next pass.
                if (i < line.size() && line[i] == '"') {
                    argument.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote are literal, so C:\a\b keeps every one
                    // of them.
                    argument.append(count, '\\');
                }
            } else if (c == '"') {
                // Inside quotes, two quotes in a row give one literal quote and quoting stays on;
                // outside quotes each quote just toggles.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if ((c == ' ' || c == '\t') && !quoted) {
                // An unquoted blank ends the argument; a quoted empty pair reaches the push with
                // an empty string, which is how "" becomes an argument.
                break;
            } else {
                argument += c;
                ++i;
            }
        }
        argv.push_back(argument);
    }
    return argv;
}

} // namespace

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        char const* why;
        char const* argument;
        char const* quoted;
    };
    // Trace of a\"b: its one backslash sits before a quote, so it becomes three backslashes
    // (doubled plus one) followed by the escaped quote. A trailing backslash is doubled only when
    // a closing quote follows it, that is, only when the argument needs quotes.
    Case const cases[] = {
        {"plain switch unchanged", "/installtunnelservice", "/installtunnelservice"},
        {"backslashes without quotes are literal", "C:\\a\\b.conf", "C:\\a\\b.conf"},
        {"empty needs quotes to exist", "", "\"\""},
        {"blank", "C:\\Program Files\\x.conf", "\"C:\\Program Files\\x.conf\""},
        {"tab", "a\tb", "\"a\tb\""},
        {"quote escaped", "a\"b", "\"a\\\"b\""},
        {"backslash before a quote doubled plus one", "a\\\"b", "\"a\\\\\\\"b\""},
        {"trailing backslash doubled before the closing quote", "C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"trailing backslash without blanks stays single", "C:\\dir\\", "C:\\dir\\"},
        {"non-ASCII is plain", "C:\\Benutzer\\J\xC3\xBCrgen", "C:\\Benutzer\\J\xC3\xBCrgen"},
        {"a comma, at which explorer.exe splits its line", "D:\\Data,Private\\Quorvelt", "\"D:\\Data,Private\\Quorvelt\""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
    }
}

TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments)
{
    struct Case {
        char const* why;
        Argv argv;
    };
    Case const cases[] = {
        {"tool install", {"C:\\Program Files\\WireGuard\\wireguard.exe", "/installtunnelservice", "C:\\Users\\a b\\q.conf"}},
        {"empty and blank-only arguments", {"sc", "", " ", "\t"}},
        {"a folder with a comma", {"C:\\Windows\\explorer.exe", "D:\\Data,Private\\Quorvelt\\wireguard"}},
        {"quotes and backslash runs", {"p", "\\\\\"", "\"\"", "a\\\\b\\", "\\", "x\"y\\\"z"}},
        {"a PowerShell script with single and double quotes",
         {"powershell", "-Command",
          "$p=Start-Process -FilePath 'C:\\x' -ArgumentList @('\"C:\\a b\\c\\\\\"'); exit $p.ExitCode"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Quoting and splitting must be inverses, so each list comes back unchanged, including
        // empty and blank-only arguments.
        EXPECT_EQ(split_like_windows(windows_command_line(c.argv)), c.argv);
    }
    // Arguments that need no quotes are joined with single blanks and left bare.
    EXPECT_EQ(windows_command_line({"C:\\Windows\\System32\\sc.exe", "query", "WireGuardTunnel$quorvelt"}),
              "C:\\Windows\\System32\\sc.exe query WireGuardTunnel$quorvelt");
}
