#pragma once
// Helpers that the Windows files of this folder share (defined in system_windows.cpp).

#include <string>
#include <string_view>

namespace qvlt::platform {

// Generalised UTF-8 to UTF-16, so an unpaired surrogate read from the system survives.
std::wstring to_wide(std::string_view text);

// The system's message for a Win32 error code, then " (os error N)".
std::string windows_error_text(unsigned long error);

// The Win32 error that a failed ShellExecuteExW stands for: `last_error` when the call set one,
// else the meaning of its SE_ERR_* answer `instance` (hInstApp).
unsigned long shell_execute_error_code(unsigned long last_error, long long instance);

} // namespace qvlt::platform
