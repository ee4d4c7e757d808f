// The record reader: the records' grammar, written once (RecordGrammar), over what is done with each
// value read. Building the record (Builder, for parse_record) or writing the record's text over the
// body as it is read (Rewriter, for rewritten_answer): either way the text is read by the same code,
// with the same calls of the lexer in the same order, so every error is the same text at the same
// position. Each construct (a text, a boolean, an i32, an optional value, a list, a map, a record as
// an object with its members in any order or as a list of its values) is read in one place; the
// sinks only keep or write what it read.

#include "control_plane/json_lexer.h"
#include "control_plane/json_writer.h"
#include "control_plane/record_fields.h"
#include "control_plane/record_spelling.h"
#include "control_plane/records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <type_traits>

namespace qvlt::control_plane {
namespace {

template <class T>
std::string length_text()
{
    constexpr std::size_t count = fields::field_count<T>;
    return std::string("struct ") + fields::Record<T>::name + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

// Where a key of T is looked for: a slot of 64 by its length and its first and last bytes, each
// declared key in a slot of its own, so that a key read is compared with one declared key at most,
// whatever order the members come in. The two multipliers are searched for when compiled.
struct KeySlots {
    unsigned by_size = 0, by_first = 0;
    std::array<std::int8_t, 64> index{};

    static constexpr std::size_t slot(unsigned by_size, unsigned by_first, std::string_view key)
    {
        return (key.size() * by_size + static_cast<unsigned char>(key.front()) * by_first +
                static_cast<unsigned char>(key.back())) &
               63;
    }
};

template <class T>
constexpr KeySlots key_slots = [] {
    KeySlots slots;
    for (unsigned by_size = 1; by_size < 64; ++by_size)
        for (unsigned by_first = 1; by_first < 64; ++by_first) {
            slots.index.fill(-1);
            bool apart = true;
            for (std::size_t index = 0; index < fields::field_count<T> && apart; ++index) {
                std::int8_t& at = slots.index[KeySlots::slot(by_size, by_first, fields::keys<T>[index])];
                apart = at < 0;
                at = static_cast<std::int8_t>(index);
            }
            if (apart) {
                slots.by_size = by_size;
                slots.by_first = by_first;
                return slots;
            }
        }
    throw "no slots apart for the keys of a record"; // not a constant: fails the build
}();

template <class Word>
[[gnu::always_inline]] inline bool same_word(char const* a, char const* b)
{
    Word x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

// Whether the `size` bytes at `a` and `b` are the same. A key is a few bytes long: compared as words
// (the last one overlapping the one before it, all within the key), which beats a call of memcmp
// and a loop of bytes.
[[gnu::always_inline]] inline bool same_bytes(char const* a, char const* b, std::size_t size)
{
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8)
            if (!same_word<std::uint64_t>(a + i, b + i))
                return false;
        return same_word<std::uint64_t>(a + size - 8, b + size - 8);
    }
    if (size >= 4)
        return same_word<std::uint32_t>(a, b) && same_word<std::uint32_t>(a + size - 4, b + size - 4);
    for (std::size_t i = 0; i < size; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// The declared index of `key` in T, or -1.
template <class T>
[[gnu::always_inline]] inline int field_index(std::string_view key)
{
    constexpr KeySlots const& slots = key_slots<T>;
    if (key.empty())
        return -1;
    int const index = slots.index[KeySlots::slot(slots.by_size, slots.by_first, key)];
    if (index < 0)
        return -1;
    std::string_view const declared = fields::keys<T>[static_cast<std::size_t>(index)];
    if (key.size() != declared.size())
        return -1;
    return same_bytes(key.data(), declared.data(), key.size()) ? index : -1;
}

// Calls `f(field, index)` for the declared field of T at the index `wanted`, a constant in `f`: one
// body per field, all inlined where the dispatch stands (an outlined one costs a call and the
// values kept in registers around it for every member).
template <class T, class F>
[[gnu::always_inline]] inline void with_field(std::size_t wanted, F&& f)
{
    [&]<std::size_t... index>(std::index_sequence<index...>) __attribute__((always_inline))
    {
        (void)((wanted == index
                    ? (f(std::get<index>(fields::Record<T>::list), std::integral_constant<std::size_t, index>{}), true)
                    : false) ||
               ...);
    }
    (std::make_index_sequence<fields::field_count<T>>{});
}

// The fields below `count`, as bits by declared index.
constexpr std::uint32_t first_fields(std::size_t count) { return static_cast<std::uint32_t>((std::uint64_t(1) << count) - 1); }

template <class U>
struct is_list : std::false_type {};
template <class U>
struct is_list<std::vector<U>> : std::true_type {};
template <class U>
struct is_map : std::false_type {};
template <class U>
struct is_map<std::map<std::string, U>> : std::true_type {};

// The length of T's longest declared key: a longer key is none of them.
template <class T>
constexpr std::size_t longest_key = std::apply([](auto const&... each) { return std::max({each.key.size()...}); },
                                               fields::Record<T>::list);

// The type of a declared field's member.
template <class Field>
struct member_of;
template <class Record, class Member>
struct member_of<fields::Field<Record, Member>> {
    using type = Member;
};

// Keeps each value read in its place in the record.
class Builder {
public:
    explicit Builder(JsonLexer& lexer) : m_lexer(lexer) {}

    std::string& scratch(std::string* place) { return *place; }
    void text(std::string* place, std::string_view view)
    {
        if (view.data() != place->data())
            *place = std::string(view); // made at its size, where assign() would first grow the empty string
    }
    void boolean(bool* place, bool read) { *place = read; }
    void i32(std::int32_t* place, std::int32_t read) { *place = read; }

    template <class U>
    void null(std::optional<U>* place)
    {
        place->reset();
    }
    template <class U>
    U* present(std::optional<U>* place)
    {
        return &place->emplace();
    }

    // One allocation for the whole list instead of a chain of growing ones, each moved into the next
    // (50,000 edges are 13 MB). Its size is guessed from the first element: a quarter more than the
    // rest of the text holds of elements that long. Room never written is address space only on
    // Linux, and only until touched; on Windows it is committed, and under an address-space limit
    // it counts in full, so the guess stays that close. Should it run out, the elements left are
    // counted once, by a quick look at the text; after that the list grows as vectors do. Both are
    // trusted only as far as the text could hold that many elements, so a hostile "[,,,,…]"
    // reserves little.
    template <class U>
    class List {
    public:
        List(std::vector<U>& out, JsonLexer& lexer)
            : m_out(out), m_lexer(lexer), m_bound(2 * lexer.remaining() / sizeof(U) + 1), m_first_start(lexer.position())
        {
            m_out.clear();
        }
        U* element() { return &m_out.emplace_back(); }
        // After the comma before another element, at its first byte.
        void next()
        {
            if (m_out.size() == 1) {
                std::size_t const length = m_lexer.position() - m_first_start;
                m_out.reserve(std::min(2 + m_lexer.remaining() / length * 5 / 4, m_bound));
            } else if (m_out.size() == m_out.capacity() && !m_counted) {
                m_counted = true;
                m_out.reserve(m_out.size() + std::min(m_lexer.count_elements(), m_bound));
            }
        }
        void close() {}

    private:
        std::vector<U>& m_out;
        JsonLexer& m_lexer;
        std::size_t const m_bound;
        std::size_t const m_first_start;
        bool m_counted = false;
    };
    template <class U>
    List<U> list(std::vector<U>* place)
    {
        return List<U>(*place, m_lexer);
    }

    template <class T>
    class Members {
    public:
        explicit Members(T& out) : m_out(out) {}
        template <class Field, class Index>
        [[gnu::always_inline]] auto in_order(Field const& field, Index)
        {
            return &(m_out.*(field.member));
        }
        template <class Field, class Index>
        auto begin(Field const& field, Index)
        {
            return &(m_out.*(field.member));
        }
        template <class Index>
        void end(Index)
        {}
        void close(std::uint32_t) {}

    private:
        T& m_out;
    };
    template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
    Members<T> record(T* place)
    {
        return Members<T>(*place);
    }

private:
    JsonLexer& m_lexer;
};

// The records' grammar. A value's place is a pointer given by the sink: where a Builder puts the
// value in the record it builds, or, for a Rewriter, which keeps no value, a null pointer of the
// value's type (const): only the type is needed to read it. For each value read, the grammar tells
// the sink what it read; the sink keeps it or writes it.
template <class Sink>
class RecordGrammar {
public:
    RecordGrammar(JsonLexer& lexer, Sink& sink) : m_lexer(lexer), m_sink(sink) {}

    template <class V>
    bool value(V* place)
    {
        using U = std::remove_const_t<V>;
        if constexpr (std::is_same_v<U, std::string>)
            return text(place);
        else if constexpr (std::is_same_v<U, bool>)
            return boolean(place);
        else if constexpr (std::is_same_v<U, std::int32_t>)
            return i32(place);
        else if constexpr (fields::is_optional<U>::value)
            return optional(place);
        else if constexpr (is_list<U>::value)
            return list(place);
        else if constexpr (is_map<U>::value)
            return map(place);
        else {
            static_assert(fields::is_record<U>::value);
            return record(place);
        }
    }

private:
    // Where the members of a record in declared order stand: still in order, the record closed,
    // left at a member that is not the next declared one written plainly (the members out of order
    // are read on from there), or failed with the error stored in the lexer.
    enum class InOrder { Going, Closed, Left, Failed };

    bool invalid_type(std::string_view found, std::string_view expected)
    {
        return m_lexer.fail("invalid type: " + std::string(found) + ", expected " + std::string(expected));
    }

    // The value at the position is not of the kind `expected`.
    bool mismatch(std::string_view expected)
    {
        std::string found;
        if (!m_lexer.describe_value(found))
            return false;
        return invalid_type(found, expected);
    }

    bool i32_out_of_range(std::string const& digits)
    {
        return m_lexer.fail("invalid value: integer `" + digits + "`, expected i32");
    }

    template <class V>
    bool text(V* place)
    {
        if (m_lexer.peek_after_space() != '"')
            return mismatch("a string");
        std::string& scratch = m_sink.scratch(place);
        std::string_view view;
        if (!m_lexer.read_string(scratch, view))
            return false;
        m_sink.text(place, view);
        return true;
    }

    template <class V>
    bool boolean(V* place)
    {
        char const c = m_lexer.peek_after_space();
        if (c != 't' && c != 'f')
            return mismatch("a boolean");
        bool const read = c == 't';
        if (!m_lexer.read_literal(read ? "true" : "false"))
            return false;
        m_sink.boolean(place, read);
        return true;
    }

    template <class V>
    bool i32(V* place)
    {
        char const c = m_lexer.peek_after_space();
        if (c != '-' && (c < '0' || c > '9'))
            return mismatch("i32");
        Number number;
        if (!m_lexer.read_number(number))
            return false;
        std::int32_t read = 0;
        switch (number.form) {
        case NumberForm::Unsigned:
            if (number.unsigned_value > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                return i32_out_of_range(std::to_string(number.unsigned_value));
            read = static_cast<std::int32_t>(number.unsigned_value);
            break;
        case NumberForm::Negative:
            if (number.signed_value < std::numeric_limits<std::int32_t>::min())
                return i32_out_of_range(std::to_string(number.signed_value));
            read = static_cast<std::int32_t>(number.signed_value);
            break;
        case NumberForm::Floating: return invalid_type("floating point `" + format_floating(number.floating_value) + "`", "i32");
        }
        m_sink.i32(place, read);
        return true;
    }

    template <class V>
    bool optional(V* place)
    {
        if (m_lexer.peek_after_space() == 'n') {
            if (!m_lexer.read_literal("null"))
                return false;
            m_sink.null(place);
            return true;
        }
        return value(m_sink.present(place));
    }

    template <class V>
    bool list(V* place)
    {
        if (m_lexer.peek_after_space() != '[')
            return mismatch("a sequence");
        m_lexer.advance();
        char c = m_lexer.peek_after_space();
        auto elements = m_sink.list(place);
        if (c == ']') {
            m_lexer.advance();
            elements.close();
            return true;
        }
        while (true) {
            if (!value(elements.element()))
                return false;
            switch (m_lexer.after_element(']', c)) {
            case JsonLexer::After::Closed: elements.close(); return true;
            case JsonLexer::After::Failed: return false;
            case JsonLexer::After::Next: elements.next(); break;
            }
        }
    }

    // A map is read into what a record holds of it, for either sink: its keys, as texts of their
    // own, and a repeated key's later value.
    template <class V>
    bool map(V* place)
    {
        if constexpr (std::is_const_v<V>) {
            std::remove_const_t<V> read;
            Builder builder(m_lexer);
            if (!RecordGrammar<Builder>(m_lexer, builder).value(&read))
                return false;
            m_sink.map(place, read);
            return true;
        } else {
            using U = typename V::mapped_type;
            if (m_lexer.peek_after_space() != '{')
                return mismatch("a map");
            m_lexer.advance();
            place->clear();
            char c = m_lexer.peek_after_space();
            if (c == '}') {
                m_lexer.advance();
                return true;
            }
            std::string key;
            while (true) {
                std::string_view view;
                if (!key_and_colon(c, key, view, JsonLexer::LoneSurrogate::Refuse))
                    return false;
                if (view.data() != key.data())
                    key.assign(view);
                U element{};
                if (!value(&element))
                    return false;
                place->insert_or_assign(std::move(key), std::move(element));
                switch (m_lexer.after_element('}', c)) {
                case JsonLexer::After::Closed: return true;
                case JsonLexer::After::Failed: return false;
                case JsonLexer::After::Next: break;
                }
            }
        }
    }

    // A member's key and its colon, `c` being the key's first byte.
    bool key_and_colon(char c, std::string& scratch, std::string_view& view, JsonLexer::LoneSurrogate lone)
    {
        return m_lexer.key_begins(c) && m_lexer.read_string(scratch, view, lone) && m_lexer.colon();
    }

    template <class V>
    bool record(V* place)
    {
        using T = std::remove_const_t<V>;
        char const c = m_lexer.peek_after_space();
        if (c == '{')
            return object<T>(place);
        if (c == '[')
            return record_as_list<T>(place);
        return mismatch(std::string("struct ") + fields::Record<T>::name);
    }

    // After a record's member: "}" (Closed), or "," and the first byte of the next member in `c`
    // (Going), or the error (Failed).
    [[gnu::always_inline]] InOrder after_member(char& c)
    {
        switch (m_lexer.after_element('}', c)) {
        case JsonLexer::After::Closed: return InOrder::Closed;
        case JsonLexer::After::Failed: return InOrder::Failed;
        case JsonLexer::After::Next: break;
        }
        return InOrder::Going;
    }

    template <class T, class V>
    bool object(V* place)
    {
        static_assert(fields::field_count<T> > 0 && fields::field_count<T> <= 32);
        m_lexer.advance(); // "{"
        auto members = m_sink.record(place);
        // The field after the last one read: members nearly always come in declared order, so
        // its key is tried first, against the raw text.
        std::size_t next = 0;
        char c = m_lexer.peek_after_space();
        InOrder flow = InOrder::Going;
        if (c == '}') {
            m_lexer.advance();
            flow = InOrder::Closed;
        } else {
            // Members in declared order, each read straight into its place by the very calls of
            // the lexer that the members out of order take: no field is looked up.
            fields::for_each_field<T>([&](auto const& field, auto index) {
                if (flow != InOrder::Going)
                    return;
                if (c != '"' || !m_lexer.take_plain_string(fields::keys<T>[index])) {
                    flow = InOrder::Left;
                    return;
                }
                if (!m_lexer.colon() || !value(members.in_order(field, index))) {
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
            return members_out_of_order<T>(members, c, next);
        return close<T>(members, first_fields(next));
    }

    // The members of a record from the first one that is not the next declared one written plainly
    // (`c` its first byte; the `next` before it came in declared order), and the record's end. Apart
    // from the in-order road, which stays as lean as it is.
    template <class T, class Members>
    [[gnu::noinline]] bool members_out_of_order(Members& members, char c, std::size_t next)
    {
        constexpr std::size_t count = fields::field_count<T>;
        std::uint32_t seen = first_fields(next);
        while (true) {
            int index = -1;
            // The key declared after the member before is tried against the raw text; any other
            // is read and looked up, whatever came before it in this record or the last one.
            if (c == '"' && next < count && m_lexer.take_plain_string(fields::keys<T>[next])) {
                if (!m_lexer.colon())
                    return false;
                index = static_cast<int>(next);
            } else {
                // A key is compared, never kept: one short enough to be declared is decoded
                // here, escapes and all, with no allocation; any other is read as a text. One
                // holding a lone surrogate is no declared key, so its member is skipped like any
                // undeclared one. A map's keys are kept, and stay strict.
                char buffer[longest_key<T>];
                std::string_view key;
                if (c == '"' && m_lexer.take_short_key(buffer, sizeof buffer, key)) {
                    if (!m_lexer.colon())
                        return false;
                } else if (!key_and_colon(c, m_key, key, JsonLexer::LoneSurrogate::Replace))
                    return false;
                index = field_index<T>(key);
            }
            if (index >= 0) {
                auto const at = static_cast<std::size_t>(index);
                std::uint32_t const bit = std::uint32_t(1) << at;
                if (seen & bit)
                    return m_lexer.fail("duplicate field `" + std::string(fields::keys<T>[at]) + "`");
                seen |= bit;
                bool ok = true;
                with_field<T>(at, [&](auto const& field, auto constant) {
                    ok = value(members.begin(field, constant));
                    if (ok)
                        members.end(constant);
                });
                if (!ok)
                    return false;
                next = at + 1;
            } else if (!m_lexer.skip_value())
                return false;
            switch (m_lexer.after_element('}', c)) {
            case JsonLexer::After::Closed: return close<T>(members, seen);
            case JsonLexer::After::Failed: return false;
            case JsonLexer::After::Next: break;
            }
        }
    }

    // Only now, with the record complete, are missing fields reported.
    template <class T, class Members>
    [[gnu::always_inline]] bool close(Members& members, std::uint32_t seen)
    {
        if ((seen & fields::required_mask<T>) != fields::required_mask<T>) {
            bool ok = true;
            fields::for_each_field<T>([&](auto const& field, std::size_t index) {
                using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
                if (ok && !fields::is_optional<Member>::value && !(seen & (std::uint32_t(1) << index)))
                    ok = m_lexer.fail("missing field `" + std::string(field.key) + "`");
            });
            return ok;
        }
        members.close(seen);
        return true;
    }

    // A record given as a list of its values in declared order.
    template <class T, class V>
    bool record_as_list(V* place)
    {
        m_lexer.advance(); // "["
        auto members = m_sink.record(place);
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, auto index) {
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
                    ok = m_lexer.unexpected_after_element(']', c);
                    return;
                }
                m_lexer.advance();
                if (m_lexer.peek_after_space() == ']') {
                    ok = m_lexer.fail_trailing_comma();
                    return;
                }
            }
            ok = value(members.in_order(field, index));
        });
        if (!ok)
            return false;
        char c = m_lexer.peek_after_space();
        if (c == ']') {
            m_lexer.advance();
            members.close(first_fields(fields::field_count<T>));
            return true;
        }
        if (c == 0 && m_lexer.at_end())
            return m_lexer.unexpected_after_element(']', c);
        if (c == ',') {
            m_lexer.advance();
            if (m_lexer.peek_after_space() == ']')
                return m_lexer.fail_trailing_comma();
        }
        return m_lexer.fail_trailing_characters();
    }

    JsonLexer& m_lexer;
    Sink& m_sink;
    std::string m_key; // a member's key too long to be declared, when it has escapes
};

// memmove, with the pieces of a record (keys, short values, members) copied in place: every byte is
// loaded before any is stored, so the two may overlap either way.
[[gnu::always_inline]] inline void move_bytes(char* to, char const* from, std::size_t size)
{
    if (size > 64) {
        std::memmove(to, from, size);
        return;
    }
    if (size > 32) {
        // A member held and put out again, its key with a date or an address: most are this long.
        std::uint64_t word[8];
        for (std::size_t i = 0; i < 4; ++i) {
            std::memcpy(&word[i], from + 8 * i, 8);
            std::memcpy(&word[4 + i], from + size - 32 + 8 * i, 8);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            std::memcpy(to + 8 * i, &word[i], 8);
            std::memcpy(to + size - 32 + 8 * i, &word[4 + i], 8);
        }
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

// Writes, as the grammar reads, what the writer gives of the record read, without building it. The
// text goes over the body's own bytes, behind the reading position: each value's text is no longer
// than what it was read from, except a record's absent optional field (written as null) and a
// record given as a list (written with its keys), and what would overtake the reading goes to a
// text of its own, put after the rest at the end. A record's members that come before one declared
// ahead of them are held in a buffer of its own until that one is written; members in declared
// order go straight out. A map is read into its record and written by the writer.
class Rewriter {
public:
    Rewriter(JsonLexer& lexer, std::string& body) : m_lexer(lexer), m_body(body) {}

    // The body cut to the text written over it, then the rest.
    void finish()
    {
        m_body.resize(m_write);
        m_body += m_behind;
    }

    std::string& scratch(std::string const*) { return m_decoded; }
    void text(std::string const*, std::string_view view)
    {
        if (view.data() != m_decoded.data()) {
            // Without an escape: the text between its quotes is what the writer gives.
            put(view.data() - 1, view.size() + 2);
            return;
        }
        m_escaped.clear();
        append_json_string(m_escaped, view);
        put(m_escaped.data(), m_escaped.size());
    }
    void boolean(bool const*, bool read) { put(spelling::boolean(read)); }
    void i32(std::int32_t const*, std::int32_t read)
    {
        // The room beyond the eleven bytes keeps the compiler from seeing put's word copies of
        // longer pieces reach outside the array.
        char digits[72];
        put(digits, spelling::i32(digits, read));
    }

    template <class U>
    void null(std::optional<U> const*)
    {
        put(spelling::null);
    }
    template <class U>
    U const* present(std::optional<U> const*)
    {
        return nullptr;
    }

    template <class U>
    class List {
    public:
        explicit List(Rewriter& rewriter) : m_rewriter(rewriter) { m_rewriter.put(spelling::list_begin); }
        U const* element() { return nullptr; }
        void next() { m_rewriter.put(spelling::separator); }
        void close() { m_rewriter.put(spelling::list_end); }

    private:
        Rewriter& m_rewriter;
    };
    template <class U>
    List<U> list(std::vector<U> const*)
    {
        return List<U>(*this);
    }

    template <class U>
    void map(std::map<std::string, U> const*, std::map<std::string, U> const& read)
    {
        m_escaped.clear();
        append_written_map(m_escaped, read);
        put(m_escaped.data(), m_escaped.size());
    }

    // The members of one record: one level deeper in the records for as long as it lives, each
    // level holding its members out of order in a buffer of its own.
    template <class T>
    class Members {
    public:
        explicit Members(Rewriter& rewriter) : m_rewriter(rewriter) { ++m_rewriter.m_depth; }
        ~Members() { --m_rewriter.m_depth; }
        Members(Members const&) = delete;
        Members& operator=(Members const&) = delete;

        // The member of that index, read in declared order: written as soon as it is read.
        template <class Field, class Index>
        [[gnu::always_inline]] auto in_order(Field const&, Index index)
        {
            m_rewriter.put_key<T>(index);
            m_written = index + 1;
            return place<Field>();
        }

        // The member of that index, out of order: written at once when it is the next declared
        // one, else held until that one is written.
        template <class Field, class Index>
        auto begin(Field const&, Index index)
        {
            if (index == m_written)
                m_rewriter.put_key<T>(index);
            else {
                if (!m_held_text)
                    m_held_text = &held();
                m_outer = m_rewriter.m_into;
                m_rewriter.m_into = m_held_text;
                m_start = m_held_text->size();
                m_held_text->append(spelling::key_texts<T>[index].text, spelling::key_texts<T>[index].size);
            }
            return place<Field>();
        }
        template <class Index>
        void end(Index index)
        {
            if (index == m_written) {
                // Then the members held for the fields that follow it.
                for (++m_written; m_written < count && (m_held & (std::uint32_t(1) << m_written)); ++m_written)
                    m_rewriter.put(m_held_text->data() + m_pieces[m_written].start, m_pieces[m_written].size);
                return;
            }
            m_rewriter.m_into = m_outer;
            m_pieces[index] = {m_start, m_held_text->size() - m_start};
            m_held |= std::uint32_t(1) << index;
        }

        // After the last member, every required one read: what is left written (members held,
        // and absent optional fields as null) and the record's end.
        void close(std::uint32_t)
        {
            for (; m_written < count; ++m_written) {
                if (m_held & (std::uint32_t(1) << m_written))
                    m_rewriter.put(m_held_text->data() + m_pieces[m_written].start, m_pieces[m_written].size);
                else {
                    m_rewriter.put_key<T>(m_written);
                    m_rewriter.put(spelling::null);
                }
            }
            m_rewriter.put(spelling::record_end);
        }

    private:
        static constexpr std::size_t count = fields::field_count<T>;
        struct Piece {
            std::size_t start, size;
        };

        template <class Field>
        static typename member_of<Field>::type const* place()
        {
            return nullptr;
        }

        // The level's buffer, empty when first asked for: a record in declared order holds nothing.
        HeldText& held()
        {
            std::size_t const level = m_rewriter.m_depth - 1;
            if (m_rewriter.m_held.size() <= level)
                m_rewriter.m_held.resize(level + 1);
            HeldText& text = m_rewriter.m_held[level];
            text.clear();
            return text;
        }

        Rewriter& m_rewriter;
        std::size_t m_written = 0; // the fields before it are written
        std::uint32_t m_held = 0; // the fields held, by bit
        HeldText* m_held_text = nullptr; // the level's, once a member is held
        HeldText* m_outer = nullptr; // where the text went before the member being held
        std::size_t m_start = 0; // where the member being held begins in m_held_text
        Piece m_pieces[count]; // of each member held
    };
    template <class T>
    Members<T> record(T const*)
    {
        return Members<T>(*this);
    }

private:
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
        put(spelling::key_texts<T>[index].text, spelling::key_texts<T>[index].size);
    }

    JsonLexer& m_lexer;
    std::string& m_body;
    std::size_t m_write = 0; // the end of the text written over the body
    std::string m_behind; // what would have overtaken the reading, and all that follows it
    HeldText* m_into = nullptr; // where a held member goes, else the body
    std::deque<HeldText> m_held; // by depth: references stay valid as it grows
    std::size_t m_depth = 0;
    std::string m_decoded, m_escaped;
};

// Only white space after the value read.
bool whole_text(JsonLexer& lexer)
{
    lexer.peek_after_space();
    if (lexer.at_end())
        return true;
    lexer.advance();
    return lexer.fail_trailing_characters();
}

} // namespace

template <class T>
Result<T> parse_record(std::string_view text)
{
    JsonLexer lexer(text);
    Builder builder(lexer);
    T record{};
    if (!RecordGrammar<Builder>(lexer, builder).value(&record) || !whole_text(lexer))
        return fail(lexer.error());
    return record;
}

template <class T>
Result<JsonText> rewritten_answer(std::string body)
{
    JsonLexer lexer(body);
    Rewriter rewriter(lexer, body);
    if (!RecordGrammar<Rewriter>(lexer, rewriter).value(static_cast<T const*>(nullptr)) || !whole_text(lexer))
        return fail(lexer.error());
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
