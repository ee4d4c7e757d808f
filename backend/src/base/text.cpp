#include "base/text.h"

namespace qvlt {

bool is_white_space(char32_t c)
{
    switch (c) {
    // clang-format off
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        // clang-format on
        return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Decodes one well-formed UTF-8 sequence at `pos`. Returns its length, or the length of the maximal
// ill-formed subpart (at least 1) with `valid` false.
std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp, bool& valid)
{
    auto const b0 = static_cast<unsigned char>(s[pos]);
    valid = false;
    if (b0 < 0x80) {
        cp = b0;
        valid = true;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size())
            return i;
        auto const b = static_cast<unsigned char>(s[pos + i]);
        if (b < lo || b > hi)
            return i;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    valid = true;
    return i;
}

// Decodes the code point that ends at `end` (exclusive), if the bytes before it form one.
bool decode_before(std::string_view s, std::size_t end, char32_t& cp, std::size_t& length)
{
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        auto const start = end - len;
        auto const b = static_cast<unsigned char>(s[start]);
        if ((b & 0xC0) == 0x80)
            continue;
        bool valid = false;
        auto const got = decode_at(s, start, cp, valid);
        if (valid && got == len) {
            length = len;
            return true;
        }
        return false;
    }
    return false;
}

} // namespace

std::string_view trim_view(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        char32_t cp = 0;
        bool valid = false;
        auto const len = decode_at(text, start, cp, valid);
        if (!valid || !is_white_space(cp))
            break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        char32_t cp = 0;
        std::size_t len = 0;
        if (!decode_before(text, end, cp, len) || !is_white_space(cp))
            break;
        end -= len;
    }
    return text.substr(start, end - start);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_blank(std::string_view text) { return trim_view(text).empty(); }

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp = 0;
        bool valid = false;
        pos += decode_at(bytes, pos, cp, valid);
        if (!valid)
            return false;
    }
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf8_lossy(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp = 0;
        bool valid = false;
        auto const len = decode_at(bytes, pos, cp, valid);
        if (valid)
            out.append(bytes.substr(pos, len));
        else
            out += "\xEF\xBF\xBD";
        pos += len;
    }
    return out;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace qvlt
