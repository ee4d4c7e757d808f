#pragma once
// The arguments this program was started with, as UTF-8 text, the program first. No OS header here.
// POSIX: main's argv as given.
// Windows: main's argv is in the ANSI code page, where a character outside it arrives as "?" (a
// user's name in Cyrillic or Chinese, a JSON text in any script). The arguments come from the
// UTF-16 command line instead (GetCommandLineW, split by CommandLineToArgvW), as generalised
// UTF-8 (platform/utf16.h), so a path among them names the same file when handed back. main's
// argv is used only when that line cannot be split.

#include <string>
#include <vector>

namespace qvlt::platform {

std::vector<std::string> program_arguments(int argc, char** argv);

} // namespace qvlt::platform
