/*
 * Reads JSON tokens from the text in m_text and moves m_pos forward: strings, numbers and the
 * literals true, false and null, and it also skips or describes whole values. A string with no
 * escape comes back as a view into the text itself. Only once an escape appears is the string
 * copied into a caller's scratch string and decoded there, so the common path neither allocates
 * nor copies. Errors go through fail, which keeps only the first message and adds a line and
 * column worked out from m_pos, m_line_ends and m_line_start; a failing reader usually steps m_pos
 * past the offending byte first, so the column names it. skip_value walks nested containers with
 * its own stack rather than by recursion, and count_elements looks ahead without moving m_pos.
 */
#include "control_plane/json_lexer.h"

#include "base/text.h"
#include "control_plane/json_bytes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <vector>

namespace qvlt::control_plane {
namespace {

// Every byte that can end a plain string run: the quote, the backslash, controls and bytes from
// 0x80 up. With both control and non_ascii set, the SSE2 path in find tests them with one signed
// compare.
constexpr unsigned plain_run_stops = json_bytes::quote | json_bytes::backslash | json_bytes::control | json_bytes::non_ascii;

// Returns the first byte at or after `pos` that needs a closer look inside a string, or the text
// size when there is none.
std::size_t plain_run_end(std::string_view text, std::size_t pos)
{
    return json_bytes::find<plain_run_stops>(text.data(), pos, text.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence starting at `s[0]` (a byte >= 0x80), or 0.
std::size_t utf8_sequence_length(std::string_view s)
{
    // The lead byte fixes the length and the allowed range of the second byte. C0, C1 and F5 and
    // up are never leads, because they could only start overlong or out-of-range sequences.
    auto const b0 = static_cast<unsigned char>(s[0]);
    std::size_t length = 0;
    // Narrowing the second byte rules out overlong and invalid forms. After E0 it must be at least
    // A0, and after F0 at least 90. After ED it may be at most 9F, which keeps out surrogates: ED
    // A0 80 would be U+D800. After F4 it may be at most 8F, which caps the value at U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else
        return 0;
    // A sequence cut short by the end of the text reads as invalid, not as an EOF.
    if (s.size() < length)
        return 0;
    auto const b1 = static_cast<unsigned char>(s[1]);
    if (b1 < low || b1 > high)
        return 0;
    // Bytes after the second only need to be plain continuation bytes, 80 to BF.
    for (std::size_t i = 2; i < length; ++i) {
        auto const b = static_cast<unsigned char>(s[i]);
        if (b < 0x80 || b > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

std::string format_floating(double value)
{
    char buffer[64];
    // to_chars gives the shortest text that reads back as the same double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // A whole-number result such as "1" for 1.0 gets ".0", so it still reads as floating point.
    // "1e+300" keeps its form because of the 'e', and "inf" and "nan" keep theirs because of the
    // 'n'.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

// Always returns false, so callers can write `return fail(...)`. A second failure leaves the first
// message as it stands.
bool JsonLexer::fail(std::string_view message)
{
    if (!m_error.empty())
        return false;
    // Line and column of the last byte read: the column counts bytes since the line began. Every
    // line end before the position was skipped as white space, except the last byte read itself
    // when a value or a string failed at a raw line end: the text before that is never looked at.
    std::size_t const end = m_pos < m_text.size() ? m_pos : m_text.size();
    // Line numbers start at 1.
    std::size_t line = 1 + m_line_ends, line_start = m_line_start;
    if (end > line_start && m_text[end - 1] == '\n') {
        ++line;
        line_start = end;
    }
    m_error.assign(message);
    m_error += " at line ";
    m_error += std::to_string(line);
    m_error += " column ";
    // The column is the count of bytes from the line start to `end`. For example, a line start at
    // 10 and an end at 14 give column 4, which is the last byte read, counted from 1.
    m_error += std::to_string(end - line_start);
    return false;
}

// For example, what = "a string" gives "EOF while parsing a string".
bool JsonLexer::fail_eof(char const* what) { return fail(std::string("EOF while parsing ") + what); }

// Reads exactly four hex digits into `value`, so "00e9" gives 0xE9. Each digit is consumed before
// it is checked, so an error column points at the bad digit itself.
bool JsonLexer::read_hex4(std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (m_pos >= m_text.size())
            return fail_eof("a string");
        int const digit = hex_digit(m_text[m_pos]);
        ++m_pos;
        if (digit < 0)
            return fail("invalid escape");
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

bool JsonLexer::low_surrogate_escape_follows(std::uint32_t& low) const
{
    if (m_text.size() - m_pos < 6 || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
        return false;
    low = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        int const digit = hex_digit(m_text[m_pos + i]);
        if (digit < 0)
            return false;
        low = low * 16 + static_cast<std::uint32_t>(digit);
    }
    return low >= 0xDC00 && low <= 0xDFFF;
}

// `start` is the first byte after the opening quote and `pos` is where scanning resumes. Until the
// first escape, the result is a view into m_text. After it, the already scanned prefix is copied
// into `scratch`, decoding goes on there, and `out_view` then refers to `scratch`.
bool JsonLexer::read_string_rest(std::size_t start, std::size_t pos, std::string& scratch, std::string_view& out_view,
                                 LoneSurrogate lone)
{
    m_pos = pos;
    // Still without an escape, the value is the text itself; non-ASCII characters are only checked.
    while (true) {
        if (m_pos >= m_text.size())
            break;
        auto const c = static_cast<unsigned char>(m_text[m_pos]);
        if (c == '"') {
            // The string had no escape, so the view into the text is the value, with no copy.
            out_view = m_text.substr(start, m_pos - start);
            ++m_pos;
            return true;
        }
        // Any other ASCII byte ends the fast phase. The slow loop below decides whether it is an
        // escape or an error.
        if (c < 0x80)
            break;
        // An invalid sequence also ends the fast phase, so the error is raised in one place only.
        std::size_t const length = utf8_sequence_length(m_text.substr(m_pos));
        if (length == 0)
            break;
        m_pos = plain_run_end(m_text, m_pos + length);
    }
    // The escape, the end or the faulty byte at the position is dealt with below.
    scratch.assign(m_text.data() + start, m_pos - start);
    // From here each byte is either appended to `scratch` or decoded into it.
    while (true) {
        if (m_pos >= m_text.size())
            return fail_eof("a string");
        auto const c = static_cast<unsigned char>(m_text[m_pos]);
        if (c == '"') {
            ++m_pos;
            // Valid only while `scratch` is left unchanged.
            out_view = scratch;
            return true;
        }
        // Raw bytes below 0x20 must be escaped inside a JSON string.
        if (c < 0x20) {
            ++m_pos;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            // A valid multibyte sequence is copied as it stands.
            std::size_t const length = utf8_sequence_length(m_text.substr(m_pos));
            if (length == 0) {
                ++m_pos;
                return fail("invalid unicode code point");
            }
            scratch.append(m_text.data() + m_pos, length);
            m_pos += length;
            continue;
        }
        if (c != '\\') {
            // The current byte is plain ASCII, so the run search starts just after it, and the
            // whole run is appended at once.
            std::size_t const run = plain_run_end(m_text, m_pos + 1);
            scratch.append(m_text.data() + m_pos, run - m_pos);
            m_pos = run;
            continue;
        }
        ++m_pos;
        if (m_pos >= m_text.size())
            return fail_eof("a string");
        char const escape = m_text[m_pos++];
        switch (escape) {
        case '"': scratch += '"'; break;
        case '\\': scratch += '\\'; break;
        case '/': scratch += '/'; break;
        case 'b': scratch += '\b'; break;
        case 'f': scratch += '\f'; break;
        case 'n': scratch += '\n'; break;
        case 'r': scratch += '\r'; break;
        case 't': scratch += '\t'; break;
        case 'u': {
            std::uint32_t unit = 0;
            if (!read_hex4(unit))
                return false;
            if (lone == LoneSurrogate::Replace && unit >= 0xD800 && unit <= 0xDFFF) {
                // Whatever follows a lone high surrogate is read on its own, as the next character.
                std::uint32_t low = 0;
                if (unit <= 0xDBFF && low_surrogate_escape_follows(low)) {
                    m_pos += 6;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else
                    unit = 0xFFFD;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF)
                return fail("unpaired surrogate in hex escape");
            else if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate must be followed by an escaped low one.
                if (m_pos >= m_text.size() || (m_text[m_pos] == '\\' && m_pos + 1 >= m_text.size()))
                    return fail_eof("a string");
                // After the EOF check above, two bytes are known to be present when the first is a
                // backslash.
                if (m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
                    return fail("unpaired surrogate in hex escape");
                m_pos += 2;
                std::uint32_t low = 0;
                if (!read_hex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail("unpaired surrogate in hex escape");
                // Same combination as in Replace mode: high bits from the high unit, low ten bits
                // from the low one.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(scratch, static_cast<char32_t>(unit));
            break;
        }
        default: return fail("invalid escape");
        }
    }
}

// Decodes a key into a fixed `buffer` of `room` bytes. m_pos is at the opening quote, and the
// bytes up to `pos` are copied as they stand, so the caller must keep pos - start within `room`.
// It returns false without recording an error and without moving m_pos for anything it does not
// handle: a full buffer, controls, non-ASCII bytes, most escapes, or the end of the text. The
// caller can then read the key another way.
bool JsonLexer::take_escaped_key(std::size_t pos, char* buffer, std::size_t room, std::string_view& out)
{
    char const* const text = m_text.data();
    std::size_t const size = m_text.size();
    std::size_t const start = m_pos + 1;
    // Escaped: decoded into the buffer from there.
    std::memcpy(buffer, text + start, pos - start);
    std::size_t length = pos - start;
    while (pos < size) {
        auto const c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            out = std::string_view(buffer, length);
            m_pos = pos + 1;
            return true;
        }
        // The quote is checked before the room check, so a key that exactly fills the buffer still
        // succeeds.
        if (length == room || c < 0x20 || c >= 0x80)
            return false;
        if (c != '\\') {
            buffer[length++] = static_cast<char>(c);
            ++pos;
            continue;
        }
        if (size - pos < 2)
            return false;
        char const escape = text[pos + 1];
        if (escape == '"' || escape == '\\' || escape == '/') {
            buffer[length++] = escape;
            pos += 2;
            continue;
        }
        if (escape != 'u' || size - pos < 6)
            return false;
        // Only \u0020 to \u007F is taken here: `00`, a digit from 2 to 7 and any hexadecimal
        // digit, looked at as such rather than read as a number of four digits.
        unsigned const high = static_cast<unsigned char>(text[pos + 4]) - '2';
        int const low = hex_digit(text[pos + 5]);
        // The subtraction is unsigned, so a byte below '2' wraps to a huge number. One `high > 5`
        // test therefore keeps only '2' to '7'.
        if (text[pos + 2] != '0' || text[pos + 3] != '0' || high > 5 || low < 0)
            return false;
        buffer[length++] = static_cast<char>((high + 2) * 16 + static_cast<unsigned>(low));
        pos += 6;
    }
    return false;
}

// Validates a string the way read_string_rest does but stores nothing; m_pos is at the opening
// quote. On an error, m_pos is set just past the faulty byte so that fail reports its column.
bool JsonLexer::skip_string()
{
    char const* const data = m_text.data();
    std::size_t const size = m_text.size();
    std::size_t pos = m_pos + 1; // opening quote
    while (true) {
        pos = plain_run_end(m_text, pos);
        if (pos >= size) {
            m_pos = pos;
            return fail_eof("a string");
        }
        auto const c = static_cast<unsigned char>(data[pos]);
        if (c == '"') {
            m_pos = pos + 1;
            return true;
        }
        if (c < 0x20) {
            m_pos = pos + 1;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            std::size_t const length = utf8_sequence_length(m_text.substr(pos));
            if (length == 0) {
                m_pos = pos + 1;
                return fail("invalid unicode code point");
            }
            pos += length;
            continue;
        }
        // A backslash: the escape must be one JSON knows, "\\u" with four hex digits of any value.
        ++pos;
        if (pos >= size) {
            m_pos = pos;
            return fail_eof("a string");
        }
        switch (data[pos++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': break;
        case 'u':
            for (int i = 0; i < 4; ++i) {
                if (pos >= size) {
                    m_pos = pos;
                    return fail_eof("a string");
                }
                if (hex_digit(data[pos++]) < 0) {
                    m_pos = pos;
                    return fail("invalid escape");
                }
            }
            break;
        default: m_pos = pos; return fail("invalid escape");
        }
    }
}

// The overload that also yields a view decodes into `out` when needed; otherwise its view points
// into the text and is copied here.
bool JsonLexer::read_string(std::string& out)
{
    std::string_view view;
    if (!read_string(out, view))
        return false;
    if (view.data() != out.data())
        out = std::string(view); // made at its size, where assign() would first grow the empty string
    return true;
}

// m_pos is at '-' or at a digit. A leading '0' ends the integer part, so "01" reads as 0 and
// leaves the '1' for the caller to reject. An integer with no '.' or exponent that fits in uint64
// (or, when negative, in int64) keeps an exact integer form. Anything else is Floating.
bool JsonLexer::read_number(Number& out, bool with_value)
{
    std::size_t const start = m_pos;
    bool const negative = m_text[m_pos] == '-';
    if (negative)
        ++m_pos;
    if (m_pos >= m_text.size())
        return fail_eof("a value");
    if (!is_digit(m_text[m_pos])) {
        ++m_pos;
        return fail("invalid number");
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (m_text[m_pos] == '0') {
        ++m_pos;
    } else {
        while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
            auto const digit = static_cast<std::uint64_t>(m_text[m_pos] - '0');
            // Digits past the range are still consumed, so 18446744073709551616 (2^64) is scanned
            // to its end and read as Floating.
            if (magnitude > (UINT64_MAX - digit) / 10)
                overflow = true;
            else
                magnitude = magnitude * 10 + digit;
            ++m_pos;
        }
    }
    bool floating = false;
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        floating = true;
        ++m_pos;
        if (m_pos >= m_text.size())
            return fail_eof("a value");
        if (!is_digit(m_text[m_pos])) {
            ++m_pos;
            return fail("invalid number");
        }
        while (m_pos < m_text.size() && is_digit(m_text[m_pos]))
            ++m_pos;
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        floating = true;
        ++m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        if (m_pos >= m_text.size())
            return fail_eof("a value");
        if (!is_digit(m_text[m_pos])) {
            ++m_pos;
            return fail("invalid number");
        }
        while (m_pos < m_text.size() && is_digit(m_text[m_pos]))
            ++m_pos;
    }
    if (!floating && !overflow) {
        if (!negative) {
            out.form = NumberForm::Unsigned;
            out.unsigned_value = magnitude;
            return true;
        }
        // -0 and anything below INT64_MIN count as floating point.
        if (magnitude != 0 && magnitude <= std::uint64_t(1) << 63) {
            out.form = NumberForm::Negative;
            out.signed_value = magnitude == (std::uint64_t(1) << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
            return true;
        }
    }
    out.form = NumberForm::Floating;
    // Without `with_value` only the form is filled in and floating_value is left unset.
    if (!with_value)
        return true;
    double value = 0;
    // The slice from `start` to m_pos is exactly the validated number text.
    auto const result = std::from_chars(m_text.data() + start, m_text.data() + m_pos, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero (or a subnormal); only a value beyond the largest double fails.
        std::string const copy(m_text.substr(start, m_pos - start));
        // strtod needs a terminated string, hence the copy.
        value = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(value))
            return fail("number out of range");
    }
    out.floating_value = value;
    return true;
}

// m_pos is at the word's first letter. With "null", the text "nul" at the end fails as EOF, while
// "nulx" fails with the column at 'x'.
bool JsonLexer::read_literal(std::string_view word)
{
    ++m_pos; // first letter, already seen
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (m_pos >= m_text.size())
            return fail_eof("a value");
        if (m_text[m_pos] != word[i]) {
            ++m_pos;
            return fail("expected ident");
        }
        ++m_pos;
    }
    return true;
}

// Counts the elements from m_pos to the first unmatched closing bracket, without moving m_pos and
// without checking the syntax. Only commas at depth 0 count, so `1, [2, 3], 4]` gives 3 and `]`
// gives 0. In a map each member counts once.
std::size_t JsonLexer::count_elements() const
{
    char const* const data = m_text.data();
    std::size_t const size = m_text.size();
    std::size_t pos = m_pos;
    std::size_t depth = 0, commas = 0;
    bool empty = true;
    while (pos < size) {
        char const c = data[pos++];
        switch (c) {
        case '"':
            empty = false;
            // To the closing quote, stepping over each escape's next byte.
            while (true) {
                pos = json_bytes::find<json_bytes::quote | json_bytes::backslash>(data, pos, size);
                if (pos >= size)
                    return commas + 1;
                if (data[pos] == '"') {
                    ++pos;
                    break;
                }
                // Skips the backslash and the byte it escapes, so \" does not end the string. The
                // result is clamped so that a trailing backslash cannot run past the text.
                pos = std::min(pos + 2, size);
            }
            break;
        case '[':
        case '{':
            empty = false;
            ++depth;
            break;
        case ']':
        case '}':
            if (depth == 0)
                return empty ? 0 : commas + 1;
            --depth;
            break;
        case ',':
            if (depth == 0)
                ++commas;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r': break;
        default: empty = false;
        }
    }
    return empty ? 0 : commas + 1;
}

// The key's start, the key string and the colon are checked in this order; the first failure stops
// the rest.
bool JsonLexer::skip_key(char next) { return key_begins(next) && skip_string() && colon(); }

namespace {

// The containers open around a skipped value, innermost last: '{' or '['. A few levels, as skipped
// members nearly always have, take no allocation; deeper nesting goes on the heap, never the call
// stack.
class OpenContainers {
public:
    // With zero elements, back() must not be called.
    bool empty() const { return m_depth == 0; }
    // At depths up to 64 the innermost kind is in m_near. Above that it is the last element of
    // m_far, which holds only the kinds beyond the 64th.
    char back() const { return m_depth <= std::size(m_near) ? m_near[m_depth - 1] : m_far.back(); }
    void push_back(char kind)
    {
        // For example, the 65th push goes to m_far as its first element.
        if (m_depth < std::size(m_near))
            m_near[m_depth] = kind;
        else
            m_far.push_back(kind);
        ++m_depth;
    }
    void pop_back()
    {
        // Pops from m_far only while it holds elements, that is, while the depth is above 64.
        if (m_depth > std::size(m_near))
            m_far.pop_back();
        --m_depth;
    }

private:
    char m_near[64];
    std::vector<char> m_far;
    std::size_t m_depth = 0;
};

} // namespace

// Skips one value of any depth iteratively: each open map or sequence is pushed onto `open`, so
// deep nesting cannot overflow the call stack. A map's first key is skipped before '{' is pushed.
// An empty container is closed at once and counts as a complete value.
bool JsonLexer::skip_value()
{
    // A skipped value is only checked for syntax: its strings and keys are not decoded.
    OpenContainers open;
    Number number;
    while (true) {
        // A value is expected here.
        char c = peek_after_space();
        switch (c) {
        // A zero byte is either the end of the text or a NUL byte inside it; only the former is
        // reported as an EOF.
        case 0:
            if (at_end())
                return fail_eof("a value");
            advance();
            return fail("expected value");
        case '{':
            advance();
            c = peek_after_space();
            if (c == '}') {
                advance();
                break;
            }
            if (!skip_key(c))
                return false;
            open.push_back('{');
            continue;
        case '[':
            advance();
            c = peek_after_space();
            if (c == ']') {
                advance();
                break;
            }
            open.push_back('[');
            continue;
        case '"':
            if (!skip_string())
                return false;
            break;
        case 't':
            if (!read_literal("true"))
                return false;
            break;
        case 'f':
            if (!read_literal("false"))
                return false;
            break;
        case 'n':
            if (!read_literal("null"))
                return false;
            break;
        default:
            if (c == '-' || is_digit(c)) {
                // Only the form matters here: a skipped 1e999 is still well-formed JSON.
                if (!read_number(number, false))
                    return false;
                break;
            }
            advance();
            return fail("expected value");
        }
        // A value is complete: close containers or move to the next element.
        while (true) {
            if (open.empty())
                return true;
            // The innermost container decides which closing bracket ends it.
            char const close = open.back() == '{' ? '}' : ']';
            After const after = after_element(close, c);
            if (after == After::Failed)
                return false;
            if (after == After::Closed) {
                open.pop_back();
                continue;
            }
            // In a map, each further element starts with a key, which is skipped before its value.
            if (close == '}' && !skip_key(c))
                return false;
            break; // the next value
        }
    }
}

// Describes the next value for messages, for example `integer `-5``, `floating point `2.5``, or
// `string "a\"b"`. A map or sequence is named without being consumed. Scalars are read, so m_pos
// moves past them.
bool JsonLexer::describe_value(std::string& out)
{
    char const c = peek_after_space();
    switch (c) {
    case '{': out = "map"; return true;
    case '[': out = "sequence"; return true;
    case '"': {
        std::string value;
        if (!read_string(value))
            return false;
        out = "string \"";
        for (char const ch : value) {
            switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(ch));
                    out += buffer;
                } else
                    out += ch;
            }
        }
        out += '"';
        return true;
    }
    case 't':
        if (!read_literal("true"))
            return false;
        out = "boolean `true`";
        return true;
    case 'f':
        if (!read_literal("false"))
            return false;
        out = "boolean `false`";
        return true;
    case 'n':
        if (!read_literal("null"))
            return false;
        out = "null";
        return true;
    default:
        if (c == '-' || is_digit(c)) {
            Number number;
            // A number beyond the double range, such as 1e400, fails here rather than being
            // described.
            if (!read_number(number))
                return false;
            if (number.form == NumberForm::Unsigned)
                out = "integer `" + std::to_string(number.unsigned_value) + "`";
            else if (number.form == NumberForm::Negative)
                out = "integer `" + std::to_string(number.signed_value) + "`";
            else
                out = "floating point `" + format_floating(number.floating_value) + "`";
            return true;
        }
        // A NUL byte before the end is not a value: it is stepped over so the column points at it.
        if (c == 0 && at_end())
            return fail_eof("a value");
        advance();
        return fail("expected value");
    }
}

} // namespace qvlt::control_plane
