// The generic record reader: one set of reading rules driven by each record's declared fields.

#include "control_plane/json_lexer.h"
#include "control_plane/json_writer.h"
#include "control_plane/record_fields.h"
#include "control_plane/records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>

namespace qvlt::control_plane {
namespace {

template <class T>
std::string length_text()
{
    constexpr std::size_t count = fields::field_count<T>;
    return std::string("struct ") + fields::Record<T>::name + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

// The declared index of `key` in T, or -1. Each declared key is a constant here: its length is
// compared first, and its bytes by a comparison the compiler spells out.
template <class T>
int field_index(std::string_view key)
{
    int found = -1;
    fields::for_each_field<T>([&](auto const&, auto index) {
        constexpr std::string_view declared = fields::keys<T>[index];
        if (found < 0 && key.size() == declared.size() && key == declared)
            found = static_cast<int>(index);
    });
    return found;
}

// The order in which the members of a record came the last time one of its kind was read at the
// same depth, as declared indices: the records of one list nearly always share it, whatever it is,
// so each member's key is first tried against the one that stood in its place before. Only a guess:
// a key that is not the one guessed is read and looked up as any other, so the guess decides how
// fast a member is found, never what is read.
struct MemberOrder {
    void const* kind = nullptr; // the record it was learned from, by its name's address
    std::size_t size = 0;
    std::array<std::uint8_t, 32> index{};

    // The guessed declared index of the member at `place` (counted among declared members), or
    // `count` when there is no guess.
    template <class T>
    [[gnu::always_inline]] std::size_t guess(std::size_t place) const
    {
        return place < size ? index[place] : fields::field_count<T>;
    }
};

// One learned order a depth of records. A record nested deeper than the last level shares that
// level: its guesses are then poorer, never wrong.
class MemberOrders {
public:
    template <class T>
    [[gnu::always_inline]] MemberOrder& at(std::size_t depth)
    {
        MemberOrder& order = m_levels[std::min(depth, m_levels.size() - 1)];
        if (order.kind != &fields::Record<T>::name) {
            order.kind = &fields::Record<T>::name;
            order.size = 0;
        }
        return order;
    }

private:
    std::array<MemberOrder, 8> m_levels{};
};

// Where a record's members in declared order stand: still in order, the record closed, left at a
// member that is not the next declared one written plainly (the general road reads on from
// there), or failed with the error stored in the lexer.
enum class InOrder { Going, Closed, Left, Failed };

// `{"key":` for the first declared field and `,"key":` for the others: what the writer puts before
// each value.
struct KeyText {
    char text[32];
    std::size_t size;
};

template <class T>
constexpr auto key_texts = [] {
    std::array<KeyText, fields::field_count<T>> texts{};
    for (std::size_t index = 0; index < texts.size(); ++index) {
        std::string_view const key = fields::keys<T>[index];
        KeyText& each = texts[index];
        each.text[0] = index == 0 ? '{' : ',';
        each.text[1] = '"';
        for (std::size_t i = 0; i < key.size(); ++i)
            each.text[2 + i] = key[i];
        each.text[key.size() + 2] = '"';
        each.text[key.size() + 3] = ':';
        each.size = key.size() + 4;
    }
    return texts;
}();

class RecordReader {
public:
    explicit RecordReader(JsonLexer& lexer) : m_lexer(lexer) {}

    bool read(std::string& out)
    {
        if (m_lexer.peek_after_space() != '"')
            return mismatch("a string");
        return m_lexer.read_string(out);
    }

    bool read(bool& out)
    {
        char const c = m_lexer.peek_after_space();
        if (c == 't') {
            out = true;
            return m_lexer.read_literal("true");
        }
        if (c == 'f') {
            out = false;
            return m_lexer.read_literal("false");
        }
        return mismatch("a boolean");
    }

    bool read(std::int32_t& out)
    {
        char const c = m_lexer.peek_after_space();
        if (c != '-' && (c < '0' || c > '9'))
            return mismatch("i32");
        Number number;
        if (!m_lexer.read_number(number))
            return false;
        switch (number.form) {
        case NumberForm::Unsigned:
            if (number.unsigned_value > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                return m_lexer.fail("invalid value: integer `" + std::to_string(number.unsigned_value) + "`, expected i32");
            out = static_cast<std::int32_t>(number.unsigned_value);
            return true;
        case NumberForm::Negative:
            if (number.signed_value < std::numeric_limits<std::int32_t>::min())
                return m_lexer.fail("invalid value: integer `" + std::to_string(number.signed_value) + "`, expected i32");
            out = static_cast<std::int32_t>(number.signed_value);
            return true;
        case NumberForm::Floating: break;
        }
        return m_lexer.fail("invalid type: floating point `" + format_floating(number.floating_value) + "`, expected i32");
    }

    template <class U>
    bool read(std::optional<U>& out)
    {
        if (m_lexer.peek_after_space() == 'n') {
            out.reset();
            return m_lexer.read_literal("null");
        }
        out.emplace();
        return read(*out);
    }

    template <class U>
    bool read(std::vector<U>& out)
    {
        if (m_lexer.peek_after_space() != '[')
            return mismatch("a sequence");
        m_lexer.advance();
        out.clear();
        char c = m_lexer.peek_after_space();
        if (c == ']') {
            m_lexer.advance();
            return true;
        }
        // One allocation for the whole list instead of a chain of growing ones, each moved into
        // the next (50,000 edges are 13 MB). Its size is guessed from the first element: a quarter
        // more than the rest of the text holds of elements that long. Room never written is
        // address space only on Linux, and only until touched; on Windows it is committed, and
        // under an address-space limit it counts in full, so the guess stays that close. Should it
        // run out, the elements left are counted once, by a quick look at the text; after that the
        // list grows as vectors do. Both are trusted only as far as the text could hold that many
        // elements, so a hostile "[,,,,…]" reserves little.
        std::size_t const bound = 2 * m_lexer.remaining() / sizeof(U) + 1;
        std::size_t const first_start = m_lexer.position();
        bool counted = false;
        while (true) {
            out.emplace_back();
            if (!read(out.back()))
                return false;
            c = m_lexer.peek_after_space();
            if (c == ']') {
                m_lexer.advance();
                return true;
            }
            if (c != ',')
                return unexpected_in_list(c);
            m_lexer.advance();
            if (m_lexer.peek_after_space() == ']') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
            if (out.size() == 1) {
                std::size_t const length = m_lexer.position() - first_start;
                out.reserve(std::min(2 + m_lexer.remaining() / length * 5 / 4, bound));
            } else if (out.size() == out.capacity() && !counted) {
                counted = true;
                out.reserve(out.size() + std::min(m_lexer.count_elements(), bound));
            }
        }
    }

    template <class U>
    bool read(std::map<std::string, U>& out)
    {
        if (m_lexer.peek_after_space() != '{')
            return mismatch("a map");
        m_lexer.advance();
        out.clear();
        char c = m_lexer.peek_after_space();
        if (c == '}') {
            m_lexer.advance();
            return true;
        }
        std::string key;
        while (true) {
            if (!read_key(c, key))
                return false;
            U value{};
            if (!read(value))
                return false;
            // A repeated key keeps the later value.
            out.insert_or_assign(std::move(key), std::move(value));
            c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                return true;
            }
            if (c != ',')
                return unexpected_in_object(c);
            m_lexer.advance();
            c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
        }
    }

    template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
    bool read(T& out)
    {
        char const c = m_lexer.peek_after_space();
        if (c == '{') {
            ++m_depth;
            bool const ok = read_object(out);
            --m_depth;
            return ok;
        }
        if (c == '[')
            return read_array(out);
        return mismatch(std::string("struct ") + fields::Record<T>::name);
    }

    // The pieces below are shared with the Rewriter, which reads by the same calls.

    bool mismatch(std::string const& expected)
    {
        std::string found;
        if (!m_lexer.describe_value(found))
            return false;
        return m_lexer.fail("invalid type: " + found + ", expected " + expected);
    }

    bool unexpected_in_list(char c)
    {
        if (c == 0 && m_lexer.at_end())
            return m_lexer.fail_eof("a list");
        m_lexer.advance();
        return m_lexer.fail("expected `,` or `]`");
    }

    bool unexpected_in_object(char c)
    {
        if (c == 0 && m_lexer.at_end())
            return m_lexer.fail_eof("an object");
        m_lexer.advance();
        return m_lexer.fail("expected `,` or `}`");
    }

    // Reads `"key":` with `c` the byte already peeked; the key stays in `key`.
    bool read_key(char c, std::string& key)
    {
        std::string_view view;
        if (!read_key_view(c, key, view))
            return false;
        if (view.data() != key.data())
            key.assign(view);
        return true;
    }

    bool read_key_view(char c, std::string& scratch, std::string_view& view,
                       JsonLexer::LoneSurrogate lone = JsonLexer::LoneSurrogate::Refuse)
    {
        if (c == 0 && m_lexer.at_end())
            return m_lexer.fail_eof("an object");
        if (c != '"') {
            m_lexer.advance();
            return m_lexer.fail("key must be a string");
        }
        if (!m_lexer.read_string(scratch, view, lone))
            return false;
        return read_colon();
    }

    // After a record's member: "}" (Closed), or "," and the first byte of the next member in `c`
    // (Going), or the error (Failed).
    [[gnu::always_inline]] InOrder after_member(char& c)
    {
        c = m_lexer.peek_after_space();
        if (c == '}') {
            m_lexer.advance();
            return InOrder::Closed;
        }
        if (c != ',') {
            unexpected_in_object(c);
            return InOrder::Failed;
        }
        m_lexer.advance();
        c = m_lexer.peek_after_space();
        if (c == '}') {
            m_lexer.advance();
            m_lexer.fail("trailing comma");
            return InOrder::Failed;
        }
        return InOrder::Going;
    }

    // The ":" after a member's key.
    [[gnu::always_inline]] bool read_colon()
    {
        char const c = m_lexer.peek_after_space();
        if (c != ':') {
            if (c == 0 && m_lexer.at_end())
                return m_lexer.fail_eof("an object");
            m_lexer.advance();
            return m_lexer.fail("expected `:`");
        }
        m_lexer.advance();
        return true;
    }

private:
    template <class T>
    bool read_field(T& out, std::size_t wanted)
    {
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, std::size_t index) {
            if (index == wanted)
                ok = read(out.*(field.member));
        });
        return ok;
    }

    template <class T>
    bool read_object(T& out)
    {
        static_assert(fields::field_count<T> <= 32);
        m_lexer.advance(); // "{"
        // The field after the last one read: members nearly always come in declared order, so
        // its key is tried first, against the raw text.
        std::size_t next = 0;
        char c = m_lexer.peek_after_space();
        InOrder flow = InOrder::Going;
        if (c == '}') {
            m_lexer.advance();
            flow = InOrder::Closed;
        } else {
            // Members in declared order, each read straight into its field by the very calls of the
            // lexer that the loop below makes for them.
            fields::for_each_field<T>([&](auto const& field, auto index) {
                if (flow != InOrder::Going)
                    return;
                if (c != '"' || !m_lexer.take_plain_string(fields::keys<T>[index])) {
                    flow = InOrder::Left;
                    return;
                }
                if (!read_colon() || !read(out.*(field.member))) {
                    flow = InOrder::Failed;
                    return;
                }
                next = index + 1;
                flow = after_member(c);
            });
            if (flow == InOrder::Failed)
                return false;
        }
        if (flow != InOrder::Closed)
            return read_members_out_of_order(out, c, next);
        return check_required<T>(static_cast<std::uint32_t>((std::uint64_t(1) << next) - 1));
    }

    // The members of a record from the first one that is not the next declared one written plainly
    // (`c` its first byte; the `next` before it came in declared order), and the record's end. Apart
    // from the in-order road, which stays as lean as it is.
    template <class T>
    [[gnu::noinline]] bool read_members_out_of_order(T& out, char c, std::size_t next)
    {
        std::uint32_t seen = static_cast<std::uint32_t>((std::uint64_t(1) << next) - 1);
        MemberOrder& order = m_orders.at<T>(m_depth);
        for (std::size_t place = 0; place < next; ++place)
            order.index[place] = static_cast<std::uint8_t>(place);
        std::size_t place = next; // declared members read so far
        std::string scratch;
        while (true) {
            int index = -1;
            // The key that stood here in the last record of this kind, then the one declared
            // after the member before, are tried against the raw text.
            std::size_t const guess = order.guess<T>(place);
            if (c == '"' && guess < fields::field_count<T> && m_lexer.take_plain_string(fields::keys<T>[guess])) {
                if (!read_colon())
                    return false;
                index = static_cast<int>(guess);
            } else if (c == '"' && next < fields::field_count<T> && next != guess &&
                       m_lexer.take_plain_string(fields::keys<T>[next])) {
                if (!read_colon())
                    return false;
                index = static_cast<int>(next);
            } else {
                // A key is compared, never kept: one holding a lone surrogate is no declared
                // key, so its member is skipped like any undeclared one. A map's keys are
                // kept, and stay strict.
                std::string_view key;
                if (!read_key_view(c, scratch, key, JsonLexer::LoneSurrogate::Replace))
                    return false;
                index = field_index<T>(key);
            }
            if (index >= 0) {
                std::uint32_t const bit = std::uint32_t(1) << index;
                if (seen & bit)
                    return m_lexer.fail("duplicate field `" + std::string(fields::keys<T>[index]) + "`");
                seen |= bit;
                order.index[place++] = static_cast<std::uint8_t>(index);
                if (!read_field(out, static_cast<std::size_t>(index)))
                    return false;
                next = static_cast<std::size_t>(index) + 1;
            } else if (!m_lexer.skip_value())
                return false;
            c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                order.size = place;
                break;
            }
            if (c != ',')
                return unexpected_in_object(c);
            m_lexer.advance();
            c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
        }
        return check_required<T>(seen);
    }

    // Only now, with the object complete, are missing fields reported.
    template <class T>
    [[gnu::always_inline]] bool check_required(std::uint32_t seen)
    {
        if ((seen & fields::required_mask<T>) == fields::required_mask<T>)
            return true;
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, std::size_t index) {
            using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
            if (ok && !fields::is_optional<Member>::value && !(seen & (std::uint32_t(1) << index)))
                ok = m_lexer.fail("missing field `" + std::string(field.key) + "`");
        });
        return ok;
    }

    template <class T>
    bool read_array(T& out)
    {
        m_lexer.advance(); // "["
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, std::size_t index) {
            if (!ok)
                return;
            char const c = m_lexer.peek_after_space();
            if (c == ']') {
                m_lexer.advance();
                ok = m_lexer.fail("invalid length " + std::to_string(index) + ", expected " + length_text<T>());
                return;
            }
            if (index > 0) {
                if (c != ',') {
                    ok = unexpected_in_list(c);
                    return;
                }
                m_lexer.advance();
                if (m_lexer.peek_after_space() == ']') {
                    m_lexer.advance();
                    ok = m_lexer.fail("trailing comma");
                    return;
                }
            }
            ok = read(out.*(field.member));
        });
        if (!ok)
            return false;
        char c = m_lexer.peek_after_space();
        if (c == ']') {
            m_lexer.advance();
            return true;
        }
        if (c == 0 && m_lexer.at_end())
            return m_lexer.fail_eof("a list");
        if (c == ',') {
            m_lexer.advance();
            c = m_lexer.peek_after_space();
            if (c == ']') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
        }
        return m_lexer.fail("trailing characters");
    }

    JsonLexer& m_lexer;
    std::size_t m_depth = 0; // of the record being read
    MemberOrders m_orders;
};

// memmove, with the pieces of a record (keys, short values) copied in place: every byte is
// loaded before any is stored, so the two may overlap either way.
[[gnu::always_inline]] inline void move_bytes(char* to, char const* from, std::size_t size)
{
    if (size > 32) {
        std::memmove(to, from, size);
        return;
    }
    if (size >= 16) {
        std::uint64_t a, b, c, d;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + 8, 8);
        std::memcpy(&c, from + size - 16, 8);
        std::memcpy(&d, from + size - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + 8, &b, 8);
        std::memcpy(to + size - 16, &c, 8);
        std::memcpy(to + size - 8, &d, 8);
    } else if (size >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + size - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + size - 8, &b, 8);
    } else if (size >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + size - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + size - 4, &b, 4);
    } else if (size > 0) {
        char const a = from[0], b = from[size / 2], c = from[size - 1];
        to[0] = a;
        to[size / 2] = b;
        to[size - 1] = c;
    }
}

// The members of one record held until the member declared ahead of them is written: appended in
// place while they fit the room already there, as nearly all do once the first record of a list
// has made it.
class HeldText {
public:
    void clear() { m_size = 0; }
    char const* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_size; }

    [[gnu::always_inline]] void append(char const* data, std::size_t size)
    {
        if (size <= m_bytes.size() - m_size) {
            move_bytes(m_bytes.data() + m_size, data, size);
            m_size += size;
            return;
        }
        grow_and_append(data, size);
    }

private:
    void grow_and_append(char const* data, std::size_t size)
    {
        m_bytes.resize(std::max({std::size_t(256), 2 * m_bytes.size(), m_size + size}));
        std::memcpy(m_bytes.data() + m_size, data, size);
        m_size += size;
    }

    std::string m_bytes; // its size is the room; the held text is its first m_size bytes
    std::size_t m_size = 0;
};

// Reads a text by the rules of RecordReader, with its very calls of the lexer in the same order, so
// that every error is the same text at the same position; and writes, as it reads, what the writer
// gives of the record read, without building it. The text goes over the body's own bytes, behind
// the reading position: each value's text is no longer than what it was read from, except a
// record's absent optional field (written as null) and a record given as an array (written with
// its keys), and what would overtake the reading goes to a text of its own, put after the rest at
// the end. A record's members that come before one declared ahead of them are held in a buffer of
// its own until that one is written; members in declared order go straight out. A map is read into
// its record and written by the writer.
class Rewriter {
public:
    Rewriter(JsonLexer& lexer, std::string& body) : m_lexer(lexer), m_reader(lexer), m_body(body) {}

    // The body cut to the text written over it, then the rest.
    void finish()
    {
        m_body.resize(m_write);
        m_body += m_behind;
    }

    bool value(std::string const*)
    {
        if (m_lexer.peek_after_space() != '"')
            return m_reader.mismatch("a string");
        std::string_view view;
        if (!m_lexer.read_string(m_decoded, view))
            return false;
        if (view.data() != m_decoded.data()) {
            // Without an escape: the text between its quotes is what the writer gives.
            put(view.data() - 1, view.size() + 2);
            return true;
        }
        m_escaped.clear();
        append_json_string(m_escaped, view);
        put(m_escaped.data(), m_escaped.size());
        return true;
    }

    bool value(bool const*)
    {
        bool read = false;
        if (!m_reader.read(read))
            return false;
        put(read ? std::string_view("true") : std::string_view("false"));
        return true;
    }

    bool value(std::int32_t const*)
    {
        std::int32_t read = 0;
        if (!m_reader.read(read))
            return false;
        // Eleven bytes at most; the room beyond keeps the compiler from seeing put's word copies
        // of longer pieces reach outside the array.
        char digits[40];
        put(digits, static_cast<std::size_t>(std::to_chars(digits, digits + 12, read).ptr - digits));
        return true;
    }

    template <class U>
    bool value(std::optional<U> const*)
    {
        if (m_lexer.peek_after_space() == 'n') {
            if (!m_lexer.read_literal("null"))
                return false;
            put("null");
            return true;
        }
        return value(static_cast<U const*>(nullptr));
    }

    template <class U>
    bool value(std::vector<U> const*)
    {
        if (m_lexer.peek_after_space() != '[')
            return m_reader.mismatch("a sequence");
        m_lexer.advance();
        put("[");
        char c = m_lexer.peek_after_space();
        if (c == ']') {
            m_lexer.advance();
            put("]");
            return true;
        }
        while (true) {
            if (!value(static_cast<U const*>(nullptr)))
                return false;
            c = m_lexer.peek_after_space();
            if (c == ']') {
                m_lexer.advance();
                put("]");
                return true;
            }
            if (c != ',')
                return m_reader.unexpected_in_list(c);
            m_lexer.advance();
            if (m_lexer.peek_after_space() == ']') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
            put(",");
        }
    }

    template <class U>
    bool value(std::map<std::string, U> const*)
    {
        std::map<std::string, U> map;
        if (!m_reader.read(map))
            return false;
        std::string text = "{";
        for (auto const& [key, element] : map) {
            if (text.size() > 1)
                text += ',';
            append_json_string(text, key);
            text += ':';
            if constexpr (std::is_same_v<U, std::string>)
                append_json_string(text, element);
            else
                text += write_record(element);
        }
        text += '}';
        put(text);
        return true;
    }

    template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
    bool value(T const*)
    {
        char const c = m_lexer.peek_after_space();
        if (c == '{')
            return object<T>();
        if (c == '[')
            return array<T>();
        return m_reader.mismatch(std::string("struct ") + fields::Record<T>::name);
    }

private:
    struct Piece {
        std::size_t start = 0, size = 0;
    };

    // One level deeper in the records for as long as it lives: each level holds its members in a
    // buffer of its own.
    class Deeper {
    public:
        explicit Deeper(Rewriter& rewriter) : m_rewriter(rewriter) { ++m_rewriter.m_depth; }
        ~Deeper() { --m_rewriter.m_depth; }
        Deeper(Deeper const&) = delete;
        Deeper& operator=(Deeper const&) = delete;
        // The level's buffer, empty when first asked for: a record in declared order holds nothing.
        [[gnu::always_inline]] HeldText& held()
        {
            if (!m_held) [[unlikely]]
                first_held();
            return *m_held;
        }

    private:
        void first_held()
        {
            std::size_t const level = m_rewriter.m_depth - 1;
            if (m_rewriter.m_held.size() <= level)
                m_rewriter.m_held.resize(level + 1);
            m_held = &m_rewriter.m_held[level];
            m_held->clear();
        }

        Rewriter& m_rewriter;
        HeldText* m_held = nullptr;
    };

    void put(std::string_view text) { put(text.data(), text.size()); }

    [[gnu::always_inline]] void put(char const* data, std::size_t size)
    {
        if (m_into) {
            m_into->append(data, size);
            return;
        }
        if (m_behind.empty() && m_write + size <= m_lexer.position()) {
            move_bytes(m_body.data() + m_write, data, size);
            m_write += size;
            return;
        }
        m_behind.append(data, size);
    }

    // `{"key":` or `,"key":` for the field of that index.
    template <class T>
    void put_key(std::size_t index)
    {
        put(key_texts<T>[index].text, key_texts<T>[index].size);
    }

    template <class T>
    bool field_value(std::size_t wanted)
    {
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, std::size_t index) {
            using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
            if (index == wanted)
                ok = value(static_cast<Member const*>(nullptr));
        });
        return ok;
    }

    template <class T>
    bool object()
    {
        constexpr std::size_t count = fields::field_count<T>;
        static_assert(count > 0 && count <= 32);
        Deeper deeper(*this);
        std::size_t next = 0;
        m_lexer.advance(); // "{"
        char c = m_lexer.peek_after_space();
        InOrder flow = InOrder::Going;
        if (c == '}') {
            m_lexer.advance();
            flow = InOrder::Closed;
        } else {
            // Members in declared order, each written as soon as it is read, by the very calls of
            // the lexer that the loop below makes for them: no field is looked up, none is held.
            fields::for_each_field<T>([&](auto const& field, auto index) {
                using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
                if (flow != InOrder::Going)
                    return;
                if (c != '"' || !m_lexer.take_plain_string(fields::keys<T>[index])) {
                    flow = InOrder::Left;
                    return;
                }
                if (!m_reader.read_colon()) {
                    flow = InOrder::Failed;
                    return;
                }
                put(key_texts<T>[index].text, key_texts<T>[index].size);
                if (!value(static_cast<Member const*>(nullptr))) {
                    flow = InOrder::Failed;
                    return;
                }
                next = index + 1;
                flow = m_reader.after_member(c);
            });
            if (flow == InOrder::Failed)
                return false;
        }
        if (flow != InOrder::Closed)
            return members_out_of_order<T>(deeper, c, next);
        Piece const* const none = nullptr;
        return close_object<T>(deeper, static_cast<std::uint32_t>((std::uint64_t(1) << next) - 1), 0, next, none);
    }

    // The members of a record from the first one that is not the next declared one written plainly
    // (`c` its first byte; the `read` before it came in declared order), and the record's end. Apart
    // from the in-order road, which stays as lean as it is.
    template <class T>
    [[gnu::noinline]] bool members_out_of_order(Deeper& deeper, char c, std::size_t const read)
    {
        constexpr std::size_t count = fields::field_count<T>;
        Piece pieces[count];
        std::uint32_t seen = static_cast<std::uint32_t>((std::uint64_t(1) << read) - 1), held = 0;
        std::size_t next = read, written = read;
        MemberOrder& order = m_orders.at<T>(m_depth);
        for (std::size_t place = 0; place < read; ++place)
            order.index[place] = static_cast<std::uint8_t>(place);
        std::size_t place = read; // declared members read so far
        HeldText* held_text = nullptr; // the level's, once a member is held
        while (true) {
            int index = -1;
            // The key that stood here in the last record of this kind, then the one declared after
            // the member before, are tried against the raw text.
            std::size_t const guess = order.guess<T>(place);
            if (c == '"' && guess < count && m_lexer.take_plain_string(fields::keys<T>[guess])) {
                if (!m_reader.read_colon())
                    return false;
                index = static_cast<int>(guess);
            } else if (c == '"' && next < count && next != guess && m_lexer.take_plain_string(fields::keys<T>[next])) {
                if (!m_reader.read_colon())
                    return false;
                index = static_cast<int>(next);
            } else {
                std::string_view key;
                if (!m_reader.read_key_view(c, m_key, key, JsonLexer::LoneSurrogate::Replace))
                    return false;
                index = field_index<T>(key);
            }
            if (index >= 0) {
                auto const at = static_cast<std::size_t>(index);
                std::uint32_t const bit = std::uint32_t(1) << at;
                if (seen & bit)
                    return m_lexer.fail("duplicate field `" + std::string(fields::keys<T>[at]) + "`");
                seen |= bit;
                order.index[place++] = static_cast<std::uint8_t>(at);
                if (at == written) {
                    put_key<T>(at);
                    if (!field_value<T>(at))
                        return false;
                    // Then the members held for the fields that follow it.
                    for (++written; written < count && (held & (std::uint32_t(1) << written)); ++written)
                        put(held_text->data() + pieces[written].start, pieces[written].size);
                } else {
                    if (!held_text)
                        held_text = &deeper.held();
                    HeldText* const outer = m_into;
                    m_into = held_text;
                    std::size_t const start = held_text->size();
                    held_text->append(key_texts<T>[at].text, key_texts<T>[at].size);
                    bool const ok = field_value<T>(at);
                    m_into = outer;
                    if (!ok)
                        return false;
                    pieces[at] = {start, held_text->size() - start};
                    held |= bit;
                }
                next = at + 1;
            } else if (!m_lexer.skip_value())
                return false;
            c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                order.size = place;
                break;
            }
            if (c != ',')
                return m_reader.unexpected_in_object(c);
            m_lexer.advance();
            c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
        }
        return close_object<T>(deeper, seen, held, written, pieces);
    }

    // After a record's last member: the missing fields' error, or what is left written (members
    // held, and absent optional fields as null) and the closing brace.
    template <class T>
    [[gnu::always_inline]] bool close_object(Deeper& deeper, std::uint32_t seen, std::uint32_t held, std::size_t written,
                                             Piece const* pieces)
    {
        constexpr std::size_t count = fields::field_count<T>;
        if ((seen & fields::required_mask<T>) != fields::required_mask<T>) {
            bool ok = true;
            fields::for_each_field<T>([&](auto const& field, std::size_t index) {
                using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
                if (ok && !fields::is_optional<Member>::value && !(seen & (std::uint32_t(1) << index)))
                    ok = m_lexer.fail("missing field `" + std::string(field.key) + "`");
            });
            return ok;
        }
        for (; written < count; ++written) {
            if (held & (std::uint32_t(1) << written))
                put(deeper.held().data() + pieces[written].start, pieces[written].size);
            else {
                put_key<T>(written);
                put("null");
            }
        }
        put("}");
        return true;
    }

    template <class T>
    bool array()
    {
        m_lexer.advance(); // "["
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, std::size_t index) {
            using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
            if (!ok)
                return;
            char const c = m_lexer.peek_after_space();
            if (c == ']') {
                m_lexer.advance();
                ok = m_lexer.fail("invalid length " + std::to_string(index) + ", expected " + length_text<T>());
                return;
            }
            if (index > 0) {
                if (c != ',') {
                    ok = m_reader.unexpected_in_list(c);
                    return;
                }
                m_lexer.advance();
                if (m_lexer.peek_after_space() == ']') {
                    m_lexer.advance();
                    ok = m_lexer.fail("trailing comma");
                    return;
                }
            }
            put_key<T>(index);
            ok = value(static_cast<Member const*>(nullptr));
        });
        if (!ok)
            return false;
        char c = m_lexer.peek_after_space();
        if (c == ']') {
            m_lexer.advance();
            put("}");
            return true;
        }
        if (c == 0 && m_lexer.at_end())
            return m_lexer.fail_eof("a list");
        if (c == ',') {
            m_lexer.advance();
            c = m_lexer.peek_after_space();
            if (c == ']') {
                m_lexer.advance();
                return m_lexer.fail("trailing comma");
            }
        }
        return m_lexer.fail("trailing characters");
    }

    JsonLexer& m_lexer;
    RecordReader m_reader;
    std::string& m_body;
    std::size_t m_write = 0; // the end of the text written over the body
    std::string m_behind; // what would have overtaken the reading, and all that follows it
    HeldText* m_into = nullptr; // where a held member goes, else the body
    std::deque<HeldText> m_held; // by depth: references stay valid as it grows
    std::size_t m_depth = 0;
    MemberOrders m_orders;
    std::string m_key, m_decoded, m_escaped;
};

} // namespace

template <class T>
Result<T> parse_record(std::string_view text)
{
    JsonLexer lexer(text);
    RecordReader reader(lexer);
    T record{};
    if (!reader.read(record))
        return fail(lexer.error());
    lexer.peek_after_space();
    if (!lexer.at_end()) {
        lexer.advance();
        lexer.fail("trailing characters");
        return fail(lexer.error());
    }
    return record;
}

template <class T>
Result<JsonText> rewritten_answer(std::string body)
{
    JsonLexer lexer(body);
    Rewriter rewriter(lexer, body);
    if (!rewriter.value(static_cast<T const*>(nullptr)))
        return fail(lexer.error());
    lexer.peek_after_space();
    if (!lexer.at_end()) {
        lexer.advance();
        lexer.fail("trailing characters");
        return fail(lexer.error());
    }
    rewriter.finish();
    return JsonText{std::move(body)};
}

#define QVLT_READABLE(T)                                  \
    template Result<T> parse_record<T>(std::string_view); \
    template Result<JsonText> rewritten_answer<T>(std::string);
QVLT_READABLE(EdgeCandidate)
QVLT_READABLE(DeviceConfig)
QVLT_READABLE(RegisterDeviceRequest)
QVLT_READABLE(RegisterResponse)
QVLT_READABLE(RefreshResponse)
QVLT_READABLE(PortalLoginRequest)
QVLT_READABLE(PortalUserProfile)
QVLT_READABLE(PortalLoginResponse)
QVLT_READABLE(PortalEnrollmentTokenResponse)
QVLT_READABLE(BillingPortalResponse)
QVLT_READABLE(PairingStartRequest)
QVLT_READABLE(PairingTokenRequest)
QVLT_READABLE(PairingStartResponse)
QVLT_READABLE(PairingTokenResponse)
QVLT_READABLE(EdgeListItem)
QVLT_READABLE(EdgeListResponse)
QVLT_READABLE(EdgeRegionSummary)
QVLT_READABLE(EdgeSummaryResponse)
QVLT_READABLE(Announcement)
QVLT_READABLE(AnnouncementsResponse)
QVLT_READABLE(HealthResponse)
QVLT_READABLE(ReadyResponse)
QVLT_READABLE(HealthCheckResult)
QVLT_READABLE(DownloadItem)
QVLT_READABLE(DownloadsResponse)
QVLT_READABLE(UpdatePlatform)
QVLT_READABLE(UpdateFeedResponse)
#undef QVLT_READABLE

} // namespace qvlt::control_plane
