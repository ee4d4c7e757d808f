/*
 * Converts between generalised UTF-8 and UTF-16 so that unpaired surrogates survive a round trip,
 * and turns such text into displayable UTF-8. to_utf16 decodes one sequence at a time and splits
 * code points above U+FFFF into surrogate pairs. from_utf16 joins a high surrogate with the low
 * one right after it and hands every other unit to append_utf8. utf16_path_text replaces the
 * three-byte surrogate forms itself before utf8_lossy sees the rest.
 */
#include "platform/utf16.h"

#include "base/text.h"

namespace qvlt::platform {

namespace {

bool is_encoded_surrogate(std::string_view text, std::size_t i)
{
    // Matches ED, then a byte in A0..BF, then a continuation byte, which is the three-byte form of
    // U+D800..U+DFFF. The check i + 2 < size keeps all three bytes in range.
    return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xED &&
           (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 && (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80;
}

} // namespace

std::u16string to_utf16(std::string_view text)
{
    std::u16string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    auto continuation = [&](std::size_t at) { return at < text.size() && (byte(at) & 0xC0) == 0x80; };
    while (i < text.size()) {
        unsigned char const lead = byte(i);
        // These defaults hold when no branch accepts the bytes: one U+FFFD and a step of one byte,
        // so the next byte is tried as a new lead.
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead < 0xE0 && continuation(i + 1)) {
            cp = ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
            length = 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
            char32_t const decoded = ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
            // Refuses overlong three-byte forms: E0 80 80 decodes to 0 and yields U+FFFD.
            if (decoded >= 0x800) {
                cp = decoded; // a surrogate in its three-byte form goes back unchanged
                length = 3;
            }
        } else if (lead >= 0xF0 && lead < 0xF5 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
            char32_t const decoded = ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                                     (byte(i + 3) & 0x3F);
            // Refuses overlong forms and values past U+10FFFF: F4 90 80 80 decodes to 0x110000 and
            // is refused.
            if (decoded >= 0x10000 && decoded <= 0x10FFFF) {
                cp = decoded;
                length = 4;
            }
        }
        if (cp >= 0x10000) {
            // For U+1F600, cp becomes 0xF600; 0xF600 >> 10 is 0x3D, giving D83D, and 0xF600 &
            // 0x3FF is 0x200, giving DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
    }
    return out;
}

std::string from_utf16(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t const unit = text[i];
        // A high surrogate pairs only with a low surrogate directly after it. Otherwise, and at
        // the end of the text, it goes out alone.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            char32_t const low = text[i + 1];
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit);
    }
    return out;
}

std::string utf16_path_text(std::string_view generalised)
{
    std::string cleaned;
    for (std::size_t i = 0; i < generalised.size(); ++i) {
        if (is_encoded_surrogate(generalised, i)) {
            cleaned += "\xEF\xBF\xBD";
            // Skips the other two bytes of the form, so one U+FFFD stands for the whole surrogate.
            i += 2;
        } else {
            cleaned += generalised[i];
        }
    }
    return utf8_lossy(cleaned);
}

} // namespace qvlt::platform
