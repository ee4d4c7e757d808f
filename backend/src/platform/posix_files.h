#pragma once
// Small POSIX file helpers shared by the POSIX system and its data protection.

#include "shell/result.h"

#include <string>

namespace qvlt::platform {

// The system's text for an errno value, with its number: "No such file or directory (os error 2)".
std::string errno_text(int error);

// Creates the folder and its missing parents with mode 0700; an existing folder is no error.
Result<void> make_private_directories(std::string const& path);

} // namespace qvlt::platform
