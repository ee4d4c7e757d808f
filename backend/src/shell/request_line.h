#pragma once
// The request lines of qvlt-invoke --stdin, {"id":N,"cmd":NAME,"args":{...}}, split into their
// members without parsing the arguments. Pure: touches no I/O.

#include "base/json.h"

#include <string>
#include <string_view>

namespace qvlt {

// One input line split into its members, each value still as text. The arguments are parsed on
// their own, as the bridge parses the arguments text the page sends, so a line that the bridge
// would answer (a number beyond a double, any depth of nesting) is answered here too.
struct RequestLine {
    Json id; // null when absent or unreadable
    std::string cmd;
    std::string_view args; // empty when absent; a view into the line
    bool bytes = false;
    std::string refusal; // why the line is not a request; empty for a request
};

// Splits one line (without its line end). A line that is not a request gets its `refusal`, the
// first of: "the line starts with a byte order mark", "the line holds invalid UTF-8 at byte N"
// (the first bad byte, counted from 1), "the line is not a JSON object", "the line is not JSON" or
// "the line has no text `cmd`". A line refused for its mark or its UTF-8 is still split, so that
// its answer can carry the id.
RequestLine split_request(std::string_view text);

// The text of the line's top-level "id" when it is a plain integer or a string of printable ASCII
// without escapes, else empty: the id an answer can carry when memory was too short to read the
// line. Takes no memory.
std::string_view plain_id(std::string_view text);

// True when the line holds only JSON white space (blank, tab, CR, LF) or nothing.
bool is_blank_line(std::string_view text);

} // namespace qvlt
