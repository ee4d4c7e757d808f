#pragma once
// POSIX file helpers shared by the POSIX system, its files and its data protection: the errno
// text, private folders, and private temporary files with their sweep.

#include "base/result.h"

#include <string>
#include <string_view>

namespace qvlt::platform {

// The system's text for an errno value, with its number: "No such file or directory (os error 2)".
std::string errno_text(int error);

// Creates the folder and its missing parents with mode 0700; an existing folder is no error. The
// folder itself, when it exists, is owned by this user and is open to others, is narrowed to 0700;
// its parents are left as they are.
Result<void> make_private_directories(std::string const& path);

// A new private file (0600, close-on-exec) in `folder` for a write that ends in a rename or a link,
// named as platform/temporary_name.h says.
struct TemporaryFile {
    int fd = -1;
    std::string path;
};
Result<TemporaryFile> create_temporary_file(std::string const& folder);

// Removes the temporary files of ours in `folder` that nobody writes any more: the process named
// in the file name has ended, or the file was last written more than ten minutes ago. A running
// process's younger ones (this process's other writes among them) are kept.
void clear_stale_temporary_files(std::string const& folder);

} // namespace qvlt::platform
