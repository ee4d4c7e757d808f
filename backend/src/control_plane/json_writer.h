#pragma once
// The record writer's own spelling of the pieces of JSON text that other code writes out as well:
// `rewritten_answer` (record_reader.cpp) writes the records it reads through these.

#include <map>
#include <string>
#include <string_view>

namespace qvlt::control_plane {

// Appends `text` as the writer gives a JSON string: quoted, with the quote, the backslash and the
// controls escaped, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

// Appends a map of a record as the writer gives it: keys in ascending order. Defined for the maps
// that records hold (of texts, and of UpdatePlatform).
template <class U>
void append_written_map(std::string& out, std::map<std::string, U> const& map);

} // namespace qvlt::control_plane
