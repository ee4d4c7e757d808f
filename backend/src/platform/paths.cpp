#include "platform/paths.h"

namespace qvlt::platform {

std::vector<std::string> split_search_path(std::string_view list, PathStyle style)
{
    std::vector<std::string> entries;
    std::string entry;
    if (style == PathStyle::Posix) {
        for (char c : list) {
            if (c == ':') {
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

} // namespace

bool is_absolute_path(std::string_view path, PathStyle style)
{
    if (style == PathStyle::Posix)
        return !path.empty() && path[0] == '/';
    if (path.size() >= 2 && is_slash(path[0], style) && is_slash(path[1], style))
        return true;
    auto const letter = path.empty() ? '\0' : path[0];
    bool const drive = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return drive && path.size() >= 3 && path[1] == ':' && is_slash(path[2], style);
}

std::string join_path(std::string_view folder, std::string_view name, PathStyle style)
{
    std::string joined(folder);
    if (!joined.empty() && !is_slash(joined.back(), style))
        joined += style == PathStyle::Windows ? '\\' : '/';
    joined += name;
    return joined;
}

} // namespace qvlt::platform
