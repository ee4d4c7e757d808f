#pragma once
// Decoding response bodies to UTF-8 by the WHATWG Encoding Standard's labels. ICU has no such
// label table (its "latin1" is true Latin-1, while browsers read it as windows-1252), so the table
// is ours and ICU only supplies the converters behind it.

#include <optional>
#include <string>
#include <string_view>

namespace qvlt::http {

// The encoding's name for a label ("latin1" -> "windows-1252"), or absent for an unknown label.
// Labels are matched ASCII-case-insensitively after trimming ASCII white space.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The `charset` parameter of a Content-Type value, unquoted; absent when there is none.
std::optional<std::string> charset_parameter(std::string_view content_type);

// Decodes `bytes` in the named encoding (a name given by encoding_for_label). A leading byte-order
// mark chooses UTF-8, UTF-16BE or UTF-16LE whatever the name, and is removed.
std::string decode_as(std::string_view bytes, std::string_view encoding);

// Decodes a response body by the charset parameter of its Content-Type, by the labels of the
// WHATWG Encoding Standard (UTF-8 when there is none or it is unknown); a leading byte-order mark
// decides the encoding and is removed; malformed bytes become U+FFFD. Never fails.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type);
// The same, keeping the buffer of a well-formed UTF-8 body instead of copying it.
std::string decode_body(std::string&& bytes, std::optional<std::string_view> content_type);

} // namespace qvlt::http
