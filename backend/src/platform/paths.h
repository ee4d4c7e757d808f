#pragma once
// Path and search-list rules of the two systems, as pure functions so that both can be tested
// anywhere.

#include <string>
#include <string_view>
#include <vector>

namespace qvlt::platform {

enum class PathStyle { Posix, Windows };

// Splits a PATH value into its entries. POSIX: ":" ends an entry. Windows: ";" ends an entry except
// between double quotes; a double quote switches quoting on and off and is removed. Empty entries
// are kept (callers decide what they mean).
std::vector<std::string> split_search_path(std::string_view list, PathStyle style);

// POSIX: begins with "/". Windows: a drive letter, ":" and a slash, or two slashes (a UNC path).
// A drive-relative "C:x" or a rooted "\x" depends on the current drive or folder, so it is not.
bool is_absolute_path(std::string_view path, PathStyle style);

// `folder` and `name` with one separator between them.
std::string join_path(std::string_view folder, std::string_view name, PathStyle style);

// The folder that holds `path`, cut from the text itself: the path without its last name and the
// separators before it, trailing separators ignored. A root stays whole and is its own folder
// ("/"; on Windows "C:\" and the share "\\server\share"); a bare name has none (empty).
std::string parent_folder(std::string_view path, PathStyle style);

// Windows: a file name that names a device in every folder instead of a file: CON, PRN, AUX, NUL,
// COM0 to COM9 or LPT0 to LPT9, in any letter case, alone or before an extension ("nul.conf"),
// blanks before the extension included ("con .txt"). A file call with such a name reaches the
// device (a write to "con.conf" fails as "not found", and an existence check of "nul.conf" answers
// yes). Pure, so that the rule is tested on every system.
bool is_reserved_device_name(std::string_view name);

} // namespace qvlt::platform
