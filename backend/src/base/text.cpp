#include "base/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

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

// The length of the well-formed sequence that starts with the byte from 0x80 up at `pos`, or 0.
// The rules of decode_at, without the code point: what the check of a whole body runs per letter.
inline std::size_t valid_sequence_at(char const* data, std::size_t size, std::size_t pos)
{
    auto const b0 = static_cast<unsigned char>(data[pos]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (size - pos <= need)
        return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        auto const b = static_cast<unsigned char>(data[pos + i]);
        if (b < lo || b > hi)
            return 0;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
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

bool is_valid_utf8(std::string_view bytes) { return invalid_utf8_at(bytes) == std::string_view::npos; }

std::size_t invalid_utf8_at(std::string_view bytes)
{
    // A body is mostly long ASCII runs: those are checked eight bytes at a time, and only a word
    // with a byte from 0x80 up goes byte by byte, from its first such byte.
    constexpr std::uint64_t highs = 0x8080808080808080;
    char const* const data = bytes.data();
    std::size_t const size = bytes.size();
    std::size_t pos = 0;
    while (pos < size) {
        while (pos + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + pos, 8);
            if (std::uint64_t const high = word & highs) {
                // The ASCII bytes before the first high one, in memory order.
                if constexpr (std::endian::native == std::endian::little)
                    pos += std::size_t(std::countr_zero(high)) / 8;
                else
                    pos += std::size_t(std::countl_zero(high)) / 8;
                break;
            }
            pos += 8;
        }
        // From a byte from 0x80 up, sequence after sequence; back to words after the next ASCII
        // byte, so that a text of other letters does not try a word per letter. The last fewer
        // than eight bytes go here too.
        while (pos < size) {
            if (static_cast<unsigned char>(data[pos]) < 0x80) {
                if (++pos + 8 <= size)
                    break;
                continue;
            }
            std::size_t const length = valid_sequence_at(data, size, pos);
            if (length == 0)
                return pos;
            pos += length;
        }
    }
    return std::string_view::npos;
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
