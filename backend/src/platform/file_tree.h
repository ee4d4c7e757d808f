#pragma once
// Links, and the removal of a folder with everything it holds without going through one. No OS
// headers here; each member says what Windows and POSIX do.

#include <filesystem>
#include <system_error>

namespace qvlt::platform {

// Whether `path` is itself a link, not what it points at; false with `error` set when it cannot be
// read.
// POSIX: a symbolic link (std::filesystem::symlink_status).
// Windows: any reparse point (FILE_ATTRIBUTE_REPARSE_POINT of GetFileAttributesW): a symbolic
// link, a junction, a mount point. libstdc++'s symlink_status reports a directory link or junction
// there as a plain folder, so it cannot tell.
bool is_link(std::filesystem::path const& path, std::error_code& error);

// Removes `path` and, when it is a folder and no link, everything in it. A link met on the way,
// `path` itself included, is removed as it is and never followed: what it points at stays whole.
// Goes on past what cannot be removed; `error` is then the first failure (a name gone meanwhile is
// none). Throws only when memory runs out.
// POSIX: std::filesystem::remove_all, which never follows a link.
// Windows: its own walk, which reads each name's attributes from the directory search and removes
// a reparse point as one entry (RemoveDirectoryW for a directory link or junction, which removes
// the link, DeleteFileW for a file link); libstdc++'s remove_all descends through a directory link
// or junction there.
void remove_tree(std::filesystem::path const& path, std::error_code& error);

} // namespace qvlt::platform
