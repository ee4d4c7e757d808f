#pragma once
// Opening files by a UTF-8 path (generalised UTF-8 on Windows, as every path of platform/system.h).
// Windows opens them through the wide-character API, so a path outside the ANSI code page (a
// temporary folder under a user named Zoë on a 1252 system) names the right file; fopen would
// convert it through that code page.

#include "shell/result.h"

#include <cstdio>
#include <string>

namespace qvlt::platform {

// Creates a new file for writing and opens it in binary mode. Fails when the name exists (a link
// planted under it is never followed). Only the user may read it: mode 0600 on POSIX; on Windows
// the file takes the permissions of its folder and is shared with no other opener while open. The
// error is the system's text.
Result<std::FILE*> create_exclusive_file(std::string const& path);

// Opens an existing file for reading in binary mode. The error is the system's text.
Result<std::FILE*> open_file_for_reading(std::string const& path);

} // namespace qvlt::platform
