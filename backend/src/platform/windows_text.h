#pragma once
// The steps of the Windows system that the tests take one at a time (defined in
// system_windows.cpp).

#include "platform/system.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace qvlt::platform {

// The path for a file call: read by the Win32 rules (GetFullPathNameW: "/" as "\\", "." and "..",
// a name's trailing dots and blanks, the working folder for a relative path), then given the
// "\\?\" prefix ("\\?\UNC\" for a share). Without long-path support, which Windows leaves off,
// a file call refuses a whole path of 260 characters or more as "not found"; the prefix lifts that
// limit and turns the Win32 rules off, hence their use first, so that the prefixed path names the
// file the plain one names. As given when it has a prefix already ("\\?\", "\\.\") or cannot be
// read.
std::wstring extended_path(std::wstring const& path);

// open_folder once explorer.exe is found: runs `explorer` with the folder as its one argument and
// inherited streams, and reads its exit code 1 (the folder handed to the running shell) as 0.
Result<ExitStatus> open_folder_with(System& system, std::string const& explorer, std::string const& folder);

// The Win32 error that a failed ShellExecuteExW stands for: `last_error` when the call set one,
// else the meaning of its SE_ERR_* answer `instance` (hInstApp).
unsigned long shell_execute_error_code(unsigned long last_error, long long instance);

// remove_tree (platform/file_tree.h), calling `before_entering` with the name of each plain folder
// after the listing that found it and before the walk opens it: where a test swaps one for a link.
void remove_tree_with(std::filesystem::path const& path, std::error_code& error,
                      std::function<void(std::wstring_view name)> const& before_entering);

} // namespace qvlt::platform
