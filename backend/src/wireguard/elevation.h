#pragma once
// Running a tool once more through the Windows elevation prompt, by way of PowerShell's
// Start-Process -Verb RunAs.

#include "base/result.h"
#include "platform/system.h"

#include <string>
#include <string_view>
#include <vector>

namespace qvlt::wireguard {

// The text with each of PowerShell's five single-quote characters (' and U+2018 to U+201B, all of
// which end a single-quoted string) doubled, so that it stays inside '...'.
std::string powershell_quote(std::string_view text);

// '...' around powershell_quote of the text.
std::string powershell_literal(std::string_view text);

// Start-Process joins -ArgumentList elements with blanks and quotes none of them, so each element
// is first quoted for the Windows command line, then made a PowerShell literal.
std::vector<std::string> quote_powershell_arguments(std::vector<std::string> const& arguments);

// The script that starts the tool elevated, waits for it and ends with its exit code.
std::string elevation_script(std::string_view tool_path_text, std::vector<std::string> const& arguments);

// PowerShell's arguments for the script.
std::vector<std::string> elevation_arguments(std::string const& script);

// Runs the script with "powershell" from the program search. Errors: "elevated wireguard launch
// failed: {}" when PowerShell cannot be started, else the description of its failed run.
Result<void> run_elevated(platform::System& os, std::string const& tool_path, std::vector<std::string> const& arguments);

} // namespace qvlt::wireguard
