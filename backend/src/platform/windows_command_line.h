#pragma once
// Windows hands a child one command line, which the child splits again by the rules of
// CommandLineToArgvW (and of the C runtime, which agree for these cases). These functions build a
// line that splits back into exactly the given arguments. Pure; built on every system so that it
// is tested everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace qvlt::platform {

// One argument after the first: unchanged when it is not empty and holds no blank, tab, line feed,
// vertical tab, double quote or comma; otherwise in double quotes, with each backslash run that
// precedes a double quote (or the closing quote) doubled and each double quote escaped by a
// backslash. The comma is for explorer.exe, which reads its own line and splits it at commas
// outside quotes (a folder "D:\Data,Private\x" would open "D:\Data"); for every other child the
// quotes change nothing.
std::string quote_windows_argument(std::string_view argument);

// The whole line: the program (first argument, which the splitter reads without backslash escapes,
// so it is only put in quotes when it holds a blank or tab or is empty) and the other arguments,
// joined by one blank.
std::string windows_command_line(std::vector<std::string> const& argv);

} // namespace qvlt::platform
