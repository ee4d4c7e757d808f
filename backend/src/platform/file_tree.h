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
// POSIX: std::filesystem::remove_all. Debian 12's libstdc++ walks it by
// openat(folder, name, O_NOFOLLOW | O_DIRECTORY) and unlinkat, relative to the folder it holds, so
// a folder swapped for a link after being listed is not entered either.
// Windows: its own walk by handle, since libstdc++'s remove_all descends through a directory link
// or junction there and Win32 opens only by path. Each name is opened relative to the handle of
// the folder that listed it, without following a link, and checked through its own handle: a
// plain folder that is still the listed one is listed through that handle, anything else the
// listing named is removed through its handle (a link, not its target), and a name that is now
// another file or of another kind is left. One folder is held per level, from `path` down.
void remove_tree(std::filesystem::path const& path, std::error_code& error);

} // namespace qvlt::platform
