#include "platform/windows_command_line.h"

namespace qvlt::platform {

std::string quote_windows_argument(std::string_view argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\",") == std::string_view::npos)
        return std::string(argument);
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n+1 backslashes before a quote give n backslashes and a literal quote.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote are doubled so that it still closes.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string windows_command_line(std::vector<std::string> const& argv)
{
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            auto const& program = argv[0];
            bool const needs_quotes = program.empty() || program.find_first_of(" \t") != std::string::npos;
            line += needs_quotes ? "\"" + program + "\"" : program;
        } else {
            line += ' ';
            line += quote_windows_argument(argv[i]);
        }
    }
    return line;
}

} // namespace qvlt::platform
