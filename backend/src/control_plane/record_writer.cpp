// The generic record writer: declared fields in declared order, absent ones as null, no white space,
// spelled by record_spelling.h. Beside it, WrittenForm, which tells whether a text is already so
// written, in the shape of the grammar that reads records (record_reader.cpp) and by the same
// spelling; the rewriter there writes what it reads by that spelling too.

#include "commands/command.h"
#include "control_plane/json_bytes.h"
#include "control_plane/json_writer.h"
#include "control_plane/record_fields.h"
#include "control_plane/record_spelling.h"
#include "control_plane/records.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qvlt::control_plane {
namespace {

// Where the text goes: a string sized ahead from an estimate (within the room it already has, if
// that is enough) and written through a cursor. A value that needs more room than is left grows
// the string first; finish() cuts it to what was written.
class Output {
public:
    Output(std::string& bytes, std::size_t estimate) : m_bytes(bytes)
    {
        // What the string holds is overwritten: where it must grow, it grows without copying that.
        if (m_bytes.capacity() < estimate)
            m_bytes.clear();
        m_bytes.resize(estimate);
        m_cursor = m_bytes.data();
        m_end = m_cursor + estimate;
    }

    // Room for `size` more bytes at the cursor.
    [[gnu::always_inline]] char* room(std::size_t size)
    {
        if (static_cast<std::size_t>(m_end - m_cursor) < size)
            grow(size);
        return m_cursor;
    }
    void advance(std::size_t size) { m_cursor += size; }

    void put(char c) { *room(1) = c, ++m_cursor; }
    [[gnu::always_inline]] void put(std::string_view text)
    {
        std::memcpy(room(text.size()), text.data(), text.size());
        m_cursor += text.size();
    }

    void finish() { m_bytes.resize(static_cast<std::size_t>(m_cursor - m_bytes.data())); }

private:
    void grow(std::size_t size)
    {
        auto const used = static_cast<std::size_t>(m_cursor - m_bytes.data());
        m_bytes.resize(std::max(used + size, 2 * m_bytes.size()));
        m_cursor = m_bytes.data() + used;
        m_end = m_bytes.data() + m_bytes.size();
    }

    std::string& m_bytes;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
};

// Bytes the JSON writer must escape: the quote, the backslash and the controls. Everything else,
// non-ASCII included, goes out as it is (a record's texts are well-formed UTF-8, as read).
constexpr unsigned escaped_bytes = json_bytes::quote | json_bytes::backslash | json_bytes::control;

template <class Out>
void write_string(Out& out, std::string_view text)
{
    std::size_t const first_escape = json_bytes::find<escaped_bytes>(text.data(), 0, text.size());
    if (first_escape == text.size()) {
        // Nothing to escape, as for nearly every value: one copy.
        char* const at = out.room(text.size() + 2);
        at[0] = '"';
        std::memcpy(at + 1, text.data(), text.size());
        at[text.size() + 1] = '"';
        out.advance(text.size() + 2);
        return;
    }
    static char const hex[] = "0123456789abcdef";
    // Plain runs, each up to the next byte that needs escaping, and that byte's escape.
    out.put('"');
    std::size_t pos = 0, run_end = first_escape;
    while (true) {
        out.put(text.substr(pos, run_end - pos));
        if (run_end == text.size())
            break;
        auto const c = static_cast<unsigned char>(text[run_end]);
        pos = run_end + 1;
        run_end = json_bytes::find<escaped_bytes>(text.data(), pos, text.size());
        switch (c) {
        case '"': out.put("\\\""); break;
        case '\\': out.put("\\\\"); break;
        case '\b': out.put("\\b"); break;
        case '\f': out.put("\\f"); break;
        case '\n': out.put("\\n"); break;
        case '\r': out.put("\\r"); break;
        case '\t': out.put("\\t"); break;
        default: {
            char const escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.put(std::string_view(escape, 6));
        }
        }
    }
    out.put('"');
}

// Output at the end of a string, for append_json_string.
class Appended {
public:
    explicit Appended(std::string& bytes) : m_bytes(bytes) {}
    char* room(std::size_t size)
    {
        m_bytes.resize(m_used + size);
        return m_bytes.data() + m_used;
    }
    void advance(std::size_t size)
    {
        m_used += size;
        m_bytes.resize(m_used);
    }
    void put(char c) { m_bytes += c, ++m_used; }
    void put(std::string_view text) { m_bytes.append(text), m_used += text.size(); }

private:
    std::string& m_bytes;
    std::size_t m_used = m_bytes.size();
};

template <class Out>
class RecordWriter {
public:
    explicit RecordWriter(Out& out) : m_out(out) {}

    void write(std::string const& text) { write_string(m_out, text); }
    void write(bool value) { m_out.put(spelling::boolean(value)); }
    void write(std::int32_t value)
    {
        char* const at = m_out.room(spelling::i32_room);
        m_out.advance(spelling::i32(at, value));
    }

    template <class U>
    void write(std::optional<U> const& value)
    {
        if (value)
            write(*value);
        else
            m_out.put(spelling::null);
    }

    template <class U>
    void write(std::vector<U> const& list)
    {
        m_out.put(spelling::list_begin);
        bool first = true;
        for (auto const& element : list) {
            if (!first)
                m_out.put(spelling::separator);
            first = false;
            write(element);
        }
        m_out.put(spelling::list_end);
    }

    template <class U>
    void write(std::map<std::string, U> const& map)
    {
        m_out.put(spelling::map_begin);
        bool first = true;
        for (auto const& [key, value] : map) {
            if (!first)
                m_out.put(spelling::separator);
            first = false;
            write_string(m_out, key);
            m_out.put(spelling::map_colon);
            write(value);
        }
        m_out.put(spelling::map_end);
    }

    template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
    void write(T const& record)
    {
        static_assert(fields::field_count<T> > 0);
        fields::for_each_field<T>([&](auto const& field, auto index) {
            // "{" or "," goes with the key: a copy of a size known here.
            constexpr spelling::KeyText const& key = spelling::key_texts<T>[index];
            std::memcpy(m_out.room(key.size), key.text, key.size);
            m_out.advance(key.size);
            write(record.*(field.member));
        });
        m_out.put(spelling::record_end);
    }

private:
    Out& m_out;
};

// The written size exactly when no text needs escaping: the output is sized once for nearly every
// record, and an answer written over the body it was read from (the same size, when the service
// writes compact JSON in declared order) fits in the body's room.
std::size_t size_hint(std::string const& text) { return text.size() + 2; }
std::size_t size_hint(bool value) { return value ? 4 : 5; }
std::size_t size_hint(std::int32_t value)
{
    char buffer[16];
    return static_cast<std::size_t>(std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer);
}
template <class U>
std::size_t size_hint(std::optional<U> const& value);
template <class U>
std::size_t size_hint(std::vector<U> const& list);
template <class U>
std::size_t size_hint(std::map<std::string, U> const& map);
template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
std::size_t size_hint(T const& record);

template <class U>
std::size_t size_hint(std::optional<U> const& value)
{
    return value ? size_hint(*value) : 4;
}

template <class U>
std::size_t size_hint(std::vector<U> const& list)
{
    std::size_t total = list.empty() ? 2 : 1; // "[", "]", and a "," before all elements but the first
    for (auto const& element : list)
        total += size_hint(element) + 1;
    return total;
}

template <class U>
std::size_t size_hint(std::map<std::string, U> const& map)
{
    std::size_t total = map.empty() ? 2 : 1;
    for (auto const& [key, value] : map)
        total += size_hint(key) + size_hint(value) + 2;
    return total;
}

template <class T, std::enable_if_t<fields::is_record<T>::value, int>>
std::size_t size_hint(T const& record)
{
    // "{" or "," before each key, the quoted key and ":", then "}".
    std::size_t total = fields::field_count<T> == 0 ? 2 : 1;
    fields::for_each_field<T>(
        [&](auto const& field, std::size_t) { total += field.key.size() + 4 + size_hint(record.*(field.member)); });
    return total;
}

Json tree(std::string const& text) { return text; }
Json tree(bool value) { return value; }
Json tree(std::int32_t value) { return value; }

template <class U>
Json tree(std::optional<U> const& value);
template <class U>
Json tree(std::vector<U> const& list);
template <class U>
Json tree(std::map<std::string, U> const& map);
template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
Json tree(T const& record);

template <class U>
Json tree(std::optional<U> const& value)
{
    return value ? tree(*value) : Json(nullptr);
}

template <class U>
Json tree(std::vector<U> const& list)
{
    Json array = Json::array();
    for (auto const& element : list)
        array.push_back(tree(element));
    return array;
}

template <class U>
Json tree(std::map<std::string, U> const& map)
{
    Json object = Json::object();
    for (auto const& [key, value] : map)
        object[key] = tree(value);
    return object;
}

template <class T, std::enable_if_t<fields::is_record<T>::value, int>>
Json tree(T const& record)
{
    Json object = Json::object();
    fields::for_each_field<T>(
        [&](auto const& field, std::size_t) { object[std::string(field.key)] = tree(record.*(field.member)); });
    return object;
}

template <class Value>
std::string written(Value const& value, std::string bytes = {})
{
    Output out(bytes, size_hint(value));
    RecordWriter<Output>(out).write(value);
    out.finish();
    return bytes;
}

// Whether a text is, byte for byte, what the writer above makes of the record read from it: the
// same pieces of record_spelling.h, and the same walk over the declared fields as the writer's and
// the reader's grammar (record_reader.cpp), one `value` for each kind of value. No white
// space, every declared field in declared order and no other, records as objects, strings without
// escapes or non-ASCII bytes, integers as the writer spells them, a map's keys in ascending order.
// Reads nothing into a record and allocates nothing. Every doubt answers false, which costs only
// the full read; true must never be given for a text that the reader refuses or the writer changes.
class WrittenForm {
public:
    explicit WrittenForm(std::string_view text) : m_text(text) {}

    bool whole() const { return m_pos == m_text.size(); }

    bool value(std::string const*)
    {
        if (!take('"'))
            return false;
        constexpr unsigned stops = json_bytes::quote | json_bytes::backslash | json_bytes::control | json_bytes::non_ascii;
        m_pos = json_bytes::find<stops>(m_text.data(), m_pos, m_text.size());
        return take('"');
    }

    bool value(bool const*) { return word(spelling::boolean(true)) || word(spelling::boolean(false)); }

    bool value(std::int32_t const*)
    {
        std::size_t const start = m_pos;
        if (next() == '-')
            ++m_pos;
        std::size_t const digits = m_pos;
        while (next() >= '0' && next() <= '9')
            ++m_pos;
        std::size_t const count = m_pos - digits;
        // No digit, a leading zero or -0 (which reads as a fraction), or a fraction or exponent.
        if (count == 0 || (m_text[digits] == '0' && (count > 1 || digits > start)))
            return false;
        if (char const c = next(); c == '.' || c == 'e' || c == 'E')
            return false;
        std::int32_t parsed = 0;
        auto const result = std::from_chars(m_text.data() + start, m_text.data() + m_pos, parsed);
        return result.ec == std::errc() && result.ptr == m_text.data() + m_pos;
    }

    template <class U>
    bool value(std::optional<U> const*)
    {
        return word(spelling::null) || value(static_cast<U const*>(nullptr));
    }

    template <class U>
    bool value(std::vector<U> const*)
    {
        if (!word(spelling::list_begin))
            return false;
        if (word(spelling::list_end))
            return true;
        do {
            if (!value(static_cast<U const*>(nullptr)))
                return false;
        } while (word(spelling::separator));
        return word(spelling::list_end);
    }

    template <class U>
    bool value(std::map<std::string, U> const*)
    {
        if (!word(spelling::map_begin))
            return false;
        if (word(spelling::map_end))
            return true;
        std::string_view previous;
        bool first = true;
        do {
            std::size_t const start = m_pos + 1;
            if (!value(static_cast<std::string const*>(nullptr)))
                return false;
            std::string_view const key = m_text.substr(start, m_pos - 1 - start);
            // The writer gives a map's keys in ascending order, each once.
            if (!first && !(previous < key))
                return false;
            previous = key;
            first = false;
            if (!word(spelling::map_colon) || !value(static_cast<U const*>(nullptr)))
                return false;
        } while (word(spelling::separator));
        return word(spelling::map_end);
    }

    template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
    bool value(T const*)
    {
        bool ok = true;
        fields::for_each_field<T>([&](auto const& field, auto index) {
            using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
            ok = ok && word(spelling::key_texts<T>[index].view()) && value(static_cast<Member const*>(nullptr));
        });
        return ok && word(spelling::record_end);
    }

private:
    char next() const { return m_pos < m_text.size() ? m_text[m_pos] : 0; }

    bool take(char c)
    {
        if (next() != c)
            return false;
        ++m_pos;
        return true;
    }

    // `text` at the position, compared by a loop: for a few bytes it beats a call of memcmp.
    bool matches(std::size_t at, std::string_view text) const
    {
        if (m_text.size() - at < text.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (m_text[at + i] != text[i])
                return false;
        return true;
    }

    bool word(std::string_view text)
    {
        if (!matches(m_pos, text))
            return false;
        m_pos += text.size();
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    Appended appended(out);
    write_string(appended, text);
}

template <class U>
void append_written_map(std::string& out, std::map<std::string, U> const& map)
{
    Appended appended(out);
    RecordWriter<Appended>(appended).write(map);
}

template void append_written_map(std::string&, std::map<std::string, std::string> const&);
template void append_written_map(std::string&, std::map<std::string, UpdatePlatform> const&);

template <class T>
bool is_written_record(std::string_view text)
{
    WrittenForm form(text);
    return form.value(static_cast<T const*>(nullptr)) && form.whole();
}

template <class T>
std::string write_record(T const& record)
{
    return written(record);
}

template <class T>
JsonText record_answer(T const& record)
{
    return {written(record)};
}

template <class T>
JsonText record_answer(T const& record, std::string buffer)
{
    return {written(record, std::move(buffer))};
}

template <class T>
Json record_json(T const& record)
{
    return tree(record);
}

std::string write_records(std::vector<Announcement> const& list) { return written(list); }

JsonText records_answer(std::vector<Announcement> const& list) { return {written(list)}; }

Json records_json(std::vector<Announcement> const& list) { return tree(list); }

#define QVLT_WRITABLE(T)                                                     \
    template bool is_written_record<T>(std::string_view text);               \
    template std::string write_record<T>(T const& record);                   \
    template JsonText record_answer<T>(T const& record);                     \
    template JsonText record_answer<T>(T const& record, std::string buffer); \
    template Json record_json<T>(T const& record);
QVLT_WRITABLE(EdgeCandidate)
QVLT_WRITABLE(DeviceConfig)
QVLT_WRITABLE(RegisterDeviceRequest)
QVLT_WRITABLE(RegisterResponse)
QVLT_WRITABLE(RefreshResponse)
QVLT_WRITABLE(PortalLoginRequest)
QVLT_WRITABLE(PortalUserProfile)
QVLT_WRITABLE(PortalLoginResponse)
QVLT_WRITABLE(PortalEnrollmentTokenResponse)
QVLT_WRITABLE(BillingPortalResponse)
QVLT_WRITABLE(PairingStartRequest)
QVLT_WRITABLE(PairingTokenRequest)
QVLT_WRITABLE(PairingStartResponse)
QVLT_WRITABLE(PairingTokenResponse)
QVLT_WRITABLE(EdgeListItem)
QVLT_WRITABLE(EdgeListResponse)
QVLT_WRITABLE(EdgeRegionSummary)
QVLT_WRITABLE(EdgeSummaryResponse)
QVLT_WRITABLE(Announcement)
QVLT_WRITABLE(AnnouncementsResponse)
QVLT_WRITABLE(HealthResponse)
QVLT_WRITABLE(ReadyResponse)
QVLT_WRITABLE(HealthCheckResult)
QVLT_WRITABLE(DownloadItem)
QVLT_WRITABLE(DownloadsResponse)
QVLT_WRITABLE(UpdatePlatform)
QVLT_WRITABLE(UpdateFeedResponse)
#undef QVLT_WRITABLE

} // namespace qvlt::control_plane
