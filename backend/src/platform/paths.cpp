/*
 * Pure string rules for both path styles, chosen by a PathStyle argument rather than by the build,
 * so each can run on any system. parent_folder relies on root_length to know where cutting must
 * stop; the other functions work on their input alone.
 */
#include "platform/paths.h"

namespace qvlt::platform {

std::vector<std::string> split_search_path(std::string_view list, PathStyle style)
{
    std::vector<std::string> entries;
    std::string entry;
    if (style == PathStyle::Posix) {
        for (char c : list) {
            if (c == ':') {
                // Each separator ends an entry even when it is empty: "a::b" gives "a", "" and
                // "b", and an empty list gives one empty entry.
                entries.push_back(std::move(entry));
                entry.clear();
            } else {
                entry += c;
            }
        }
        entries.push_back(std::move(entry));
        return entries;
    }
    bool quoted = false;
    for (char c : list) {
        if (c == '"') {
            // Quotes are dropped rather than kept, so "C:\a;b";D: gives C:\a;b and D:.
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.push_back(std::move(entry));
            entry.clear();
        } else {
            entry += c;
        }
    }
    entries.push_back(std::move(entry));
    return entries;
}

namespace {

bool is_slash(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

// How much of the path no parent is cut from: "/" on POSIX; on Windows "C:\" (or the "C:" of a
// drive-relative path), the "\" of a rooted path, or the share "\\server\share".
std::size_t root_length(std::string_view path, PathStyle style)
{
    if (style == PathStyle::Posix)
        return !path.empty() && path[0] == '/' ? 1 : 0;
    auto const next_slash = [&](std::size_t from) {
        while (from < path.size() && !is_slash(path[from], style))
            ++from;
        return from;
    };
    // UNC: the root runs to the slash after the share name, e.g. 14 characters of
    // "\\server\share\x"; a path with only the server keeps it whole.
    if (path.size() >= 2 && is_slash(path[0], style) && is_slash(path[1], style)) {
        auto const server_end = next_slash(2);
        return server_end == path.size() ? server_end : next_slash(server_end + 1);
    }
    auto const letter = path.empty() ? '\0' : path[0];
    if (((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && path.size() >= 2 && path[1] == ':')
        return path.size() >= 3 && is_slash(path[2], style) ? 3 : 2;
    return !path.empty() && is_slash(path[0], style) ? 1 : 0;
}

} // namespace

bool is_absolute_path(std::string_view path, PathStyle style)
{
    if (style == PathStyle::Posix)
        return !path.empty() && path[0] == '/';
    // Either slash counts on Windows, so "//server/share" is absolute too.
    if (path.size() >= 2 && is_slash(path[0], style) && is_slash(path[1], style))
        return true;
    auto const letter = path.empty() ? '\0' : path[0];
    bool const drive = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return drive && path.size() >= 3 && path[1] == ':' && is_slash(path[2], style);
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style)
{
    std::string joined(folder);
    // An empty folder gives the name alone, and a folder that already ends in a slash gets no
    // second one: "/usr/" and "bin" give "/usr/bin".
    if (!joined.empty() && !is_slash(joined.back(), style))
        joined += style == PathStyle::Windows ? '\\' : '/';
    joined += name;
    return joined;
}

std::string parent_folder(std::string_view path, PathStyle style)
{
    std::size_t const root = root_length(path, style);
    std::size_t end = path.size();
    // Drops trailing slashes, then the last name, then the slashes before it, never cutting into
    // the root: "/a/b/" gives "/a", "C:\x" gives "C:\" and "name" gives empty.
    while (end > root && is_slash(path[end - 1], style))
        --end;
    while (end > root && !is_slash(path[end - 1], style))
        --end;
    while (end > root && is_slash(path[end - 1], style))
        --end;
    return std::string(path.substr(0, end));
}

bool is_reserved_device_name(std::string_view name)
{
    // Windows reads the device name from the part before the first ".", with the blanks at its end
    // dropped.
    auto stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string lower;
    for (char const c : stem)
        lower += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul")
        return true;
    // Windows' naming rules reserve port 0 beside 1 to 9.
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '0' && lower[3] <= '9';
}

} // namespace qvlt::platform
