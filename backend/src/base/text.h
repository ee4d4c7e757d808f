#pragma once
// Text rules shared by every subsystem: the Unicode White_Space trim and lossy UTF-8.

#include <string>
#include <string_view>

namespace qvlt {

// Removes every leading and trailing code point with the Unicode White_Space property (and nothing
// else: U+FEFF and other format characters stay). Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);
bool is_blank(std::string_view text);

bool is_white_space(char32_t code_point);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte of the first ill-formed sequence, or npos when the bytes are
// well-formed UTF-8 (by the rules of is_valid_utf8).
std::size_t invalid_utf8_at(std::string_view bytes);

// Each ill-formed sequence becomes U+FFFD, following the WHATWG "maximal subpart" practice.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point up to U+10FFFF. A surrogate gets the same three-byte form
// (generalized UTF-8), which only the UTF-16 conversion of the platform layer asks for.
void append_utf8(std::string& out, char32_t code_point);

// The value of one hexadecimal digit (either case), or -1. Inline: the JSON lexer reads escaped
// names with it, once a letter.
inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ASCII-only lower case; every other byte is kept.
std::string ascii_lower(std::string_view text);

} // namespace qvlt
