#pragma once
// A small strict JSON lexer for the record reader. It keeps the raw text of numbers (so "5.0",
// "1e2" and "-0" can be told from whole numbers), knows its position for error texts, validates
// skipped values without recursion, and reads strings with their escapes decoded. Errors are
// stored once; every reading function returns false after the first one.

#include "control_plane/json_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace qvlt::control_plane {

enum class NumberForm {
    Unsigned, // whole, not negative, fits 64 bits: `unsigned_value`
    Negative, // whole, negative, fits 64 bits: `signed_value`
    Floating, // a fraction, an exponent, -0, or a whole number beyond 64 bits: `floating_value`
};

struct Number {
    NumberForm form = NumberForm::Unsigned;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double floating_value = 0;
};

class JsonLexer {
public:
    // The text is read forwards only, and an error's position is found without looking back at
    // it: bytes before the position may be overwritten while it reads (`rewritten_answer`).
    explicit JsonLexer(std::string_view text) : m_text(text) {}

    // Skips space, tab, line feed and carriage return; gives the next byte, or 0 at the end
    // (a NUL byte in the text is never valid JSON anyway, and is reported as such). The line ends
    // skipped here are counted for the error position: in text that reads, white space is the only
    // place a line end can stand.
    [[gnu::always_inline]] char peek_after_space()
    {
        // Most often no blank at all: one test for every byte above the blank.
        if (m_pos < m_text.size() && static_cast<unsigned char>(m_text[m_pos]) > ' ')
            return m_text[m_pos];
        // The four blanks as bits by their bytes: one test tells a blank from any other byte.
        constexpr std::uint64_t blanks = std::uint64_t(1) << ' ' | std::uint64_t(1) << '\t' | std::uint64_t(1) << '\n' |
                                         std::uint64_t(1) << '\r';
        while (m_pos < m_text.size()) {
            auto const c = static_cast<unsigned char>(m_text[m_pos]);
            if (c > ' ' || !((blanks >> c) & 1))
                return static_cast<char>(c);
            ++m_pos;
            if (c == '\n') {
                ++m_line_ends;
                m_line_start = m_pos;
                // An indent most often follows: its spaces at once.
                m_pos = json_bytes::spaces_end(m_text.data(), m_pos, m_text.size());
            }
        }
        return 0;
    }
    bool at_end() const { return m_pos >= m_text.size(); }
    void advance() { ++m_pos; }

    // What a string's escape of a lone surrogate (a high one without its low one, or a low one
    // alone) gives: an error, for a value the record keeps; or U+FFFD, for a member's key, which
    // then matches no declared key and is skipped with its value.
    enum class LoneSurrogate { Refuse, Replace };

    // Reads a string whose opening quote is the next byte. The decoded value lands in `scratch`
    // (cleared first); `out_view` points either into the text (no escapes) or at `scratch`.
    bool read_string(std::string& scratch, std::string_view& out_view, LoneSurrogate lone = LoneSurrogate::Refuse)
    {
        // Nearly every string is one plain run to its closing quote: that much is found here, the
        // rest (an escape, a non-ASCII character, a fault, the end) from where the run stopped.
        std::size_t const start = m_pos + 1;
        std::size_t const stop = json_bytes::find<plain_run_stops>(m_text.data(), start, m_text.size());
        if (stop < m_text.size() && m_text[stop] == '"') {
            out_view = std::string_view(m_text.data() + start, stop - start);
            m_pos = stop + 1;
            return true;
        }
        return read_string_rest(start, stop, scratch, out_view, lone);
    }
    bool read_string(std::string& out);

    // Consumes the string whose opening quote is the next byte when it is exactly `word`, written
    // without escapes (as a declared key nearly always is); otherwise consumes nothing.
    [[gnu::always_inline]] bool take_plain_string(std::string_view word)
    {
        std::size_t const close = m_pos + 1 + word.size();
        if (close >= m_text.size() || m_text[close] != '"')
            return false;
        // Keys are a few bytes long: a few loads compared as words (the last one overlapping the
        // one before it, all within the key) beat a call of memcmp and a loop of bytes.
        char const* const at = m_text.data() + m_pos + 1;
        std::size_t const size = word.size();
        if (size >= 8) {
            for (std::size_t i = 0; i + 8 < size; i += 8)
                if (!same_bytes<8>(at + i, word.data() + i))
                    return false;
            if (!same_bytes<8>(at + size - 8, word.data() + size - 8))
                return false;
        } else if (size >= 4) {
            if (!same_bytes<4>(at, word.data()) || !same_bytes<4>(at + size - 4, word.data() + size - 4))
                return false;
        } else {
            for (std::size_t i = 0; i < size; ++i)
                if (at[i] != word[i])
                    return false;
        }
        m_pos = close + 1;
        return true;
    }

    // Consumes the string whose opening quote is the next byte when it is a short text of ASCII
    // characters, plain or escaped (some servers write a name's letters as `\u0061` and the like):
    // at most `room` bytes once decoded, none of them a control. `out` is then the text: in the
    // text read where it has no escape, else decoded into `buffer`. Anything else (a longer text,
    // another character, an escape of one, a fault) consumes nothing: read_string then reads the
    // string whatever it holds, or gives its error.
    [[gnu::always_inline]] bool take_short_key(char* buffer, std::size_t room, std::string_view& out)
    {
        char const* const text = m_text.data();
        std::size_t const size = m_text.size();
        std::size_t const start = m_pos + 1;
        // Most often plain: one look for the end of the plain run.
        std::size_t pos = json_bytes::find<plain_run_stops>(text, start, size);
        if (pos >= size || pos - start > room)
            return false;
        if (text[pos] == '"') {
            out = std::string_view(text + start, pos - start);
            m_pos = pos + 1;
            return true;
        }
        if (text[pos] != '\\')
            return false;
        return take_escaped_key(pos, buffer, room, out);
    }

    // JSON's structure between values, with its errors: spelled here once for every reader of the
    // text, skip_value below and the record grammar (record_reader.cpp).

    // What follows an element of a list (`close` is ']') or a member of an object ('}').
    enum class After { Next, Closed, Failed };

    // Reads what follows an element: the close (Closed); or a comma, and then `c` is the first
    // byte of the next element (Next); or the error (Failed).
    [[gnu::always_inline]] After after_element(char close, char& c)
    {
        c = peek_after_space();
        if (c == close) {
            advance();
            return After::Closed;
        }
        if (c != ',') {
            unexpected_after_element(close, c);
            return After::Failed;
        }
        advance();
        c = peek_after_space();
        if (c == close) {
            fail_trailing_comma();
            return After::Failed;
        }
        return After::Next;
    }

    // The close, at the position, of a list or an object right after a comma.
    bool fail_trailing_comma()
    {
        advance();
        return fail("trailing comma");
    }

    // `c`, peeked where a comma or `close` must follow an element, is neither.
    bool unexpected_after_element(char close, char c)
    {
        if (c == 0 && at_end())
            return fail_eof(close == '}' ? "an object" : "a list");
        advance();
        return fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
    }

    // Whether `c`, peeked where a member's key must begin, is its opening quote.
    [[gnu::always_inline]] bool key_begins(char c)
    {
        if (c == '"')
            return true;
        if (c == 0 && at_end())
            return fail_eof("an object");
        advance();
        return fail("key must be a string");
    }

    // The ":" after a member's key.
    [[gnu::always_inline]] bool colon()
    {
        char const c = peek_after_space();
        if (c != ':') {
            if (c == 0 && at_end())
                return fail_eof("an object");
            advance();
            return fail("expected `:`");
        }
        advance();
        return true;
    }

    // More text where a value or a record given as a list must end.
    bool fail_trailing_characters() { return fail("trailing characters"); }

    // Checks a string whose opening quote is the next byte for syntax only, decoding nothing: an
    // escape of a lone surrogate is well-formed JSON, whatever a reader of the value makes of it.
    bool skip_string();

    // Reads a number starting at the next byte ("-" or a digit). Without `with_value` only the
    // form is checked, and no floating-point value is computed.
    bool read_number(Number& out, bool with_value = true);

    // Reads a literal true, false or null starting at the next byte.
    bool read_literal(std::string_view word);

    // The number of elements of the array from the position (just after its "[" or after a
    // comma between its elements) to its end, found by a quick look at its structure (strings,
    // brackets, commas) that checks nothing: good for reserving room only. Reads nothing; a broken
    // array gives a count that the read then refuses anyway.
    std::size_t count_elements() const;

    std::size_t position() const { return m_pos; }

    // Bytes left after the position.
    std::size_t remaining() const { return m_pos < m_text.size() ? m_text.size() - m_pos : 0; }

    // Skips one complete, well-formed value of any kind without recursion.
    bool skip_value();

    // Describes the value at the next byte for a type-mismatch error and consumes scalars, as in
    // "string \"x\"", "integer `5`", "floating point `5.0`", "boolean `true`", "null", "map",
    // "sequence". Gives false (with the syntax error stored) when no value starts there.
    bool describe_value(std::string& out);

    // Stores the error `message` with the current position; always returns false.
    bool fail(std::string_view message);
    bool fail_eof(char const* what); // "EOF while parsing {what}"
    bool failed() const { return !m_error.empty(); }
    std::string const& error() const { return m_error; }

private:
    // The bytes that end the plain run of a string: the quote, the backslash, controls and non-ASCII.
    static constexpr unsigned plain_run_stops = json_bytes::quote | json_bytes::backslash | json_bytes::control |
                                                json_bytes::non_ascii;

    template <std::size_t size>
    static bool same_bytes(char const* a, char const* b)
    {
        using Word = std::conditional_t<size == 8, std::uint64_t, std::uint32_t>;
        Word x, y;
        std::memcpy(&x, a, size);
        std::memcpy(&y, b, size);
        return x == y;
    }

    // take_short_key from `pos`, the first backslash of the key.
    bool take_escaped_key(std::size_t pos, char* buffer, std::size_t room, std::string_view& out);

    // read_string from `pos`, where the plain run that began at `start` stopped.
    bool read_string_rest(std::size_t start, std::size_t pos, std::string& scratch, std::string_view& out_view,
                          LoneSurrogate lone);
    bool read_hex4(std::uint32_t& value);
    bool low_surrogate_escape_follows(std::uint32_t& low) const;
    // Skips an object's key and its colon, `next` being the byte after the blanks before the key.
    bool skip_key(char next);

    std::string_view m_text;
    std::size_t m_pos = 0;
    // Line ends skipped as white space, and where the line after the last of them begins.
    std::size_t m_line_ends = 0;
    std::size_t m_line_start = 0;
    std::string m_error;
};

// "floating point" rendering of a double: shortest round-trip digits, ".0" added to whole values.
std::string format_floating(double value);

} // namespace qvlt::control_plane
