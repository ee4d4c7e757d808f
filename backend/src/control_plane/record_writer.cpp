// The generic record writer: declared fields in declared order, absent ones as null, no white space.

#include "control_plane/record_fields.h"
#include "control_plane/records.h"

#include <charconv>
#include <cstring>

namespace qvlt::control_plane {
namespace {

// Bytes the JSON writer must escape: the quote, the backslash and the controls.
struct EscapedBytes {
    bool escaped[256] = {};
    constexpr EscapedBytes()
    {
        for (int c = 0; c < 256; ++c)
            escaped[c] = c == '"' || c == '\\' || c < 0x20;
    }
};
constexpr EscapedBytes escaped_bytes;

void write_string(std::string& out, std::string_view text)
{
    static char const hex[] = "0123456789abcdef";
    std::size_t first_escape = 0;
    while (first_escape < text.size() && !escaped_bytes.escaped[static_cast<unsigned char>(text[first_escape])])
        ++first_escape;
    if (first_escape == text.size()) {
        // Nothing to escape, as for nearly every value: one copy.
        std::size_t const at = out.size();
        out.resize(at + text.size() + 2);
        char* cursor = out.data() + at;
        *cursor++ = '"';
        std::memcpy(cursor, text.data(), text.size());
        cursor[text.size()] = '"';
        return;
    }
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (!escaped_bytes.escaped[c])
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : m_out(out) {}

    void write(std::string const& text) { write_string(m_out, text); }
    void write(bool value) { m_out += value ? "true" : "false"; }
    void write(std::int32_t value)
    {
        char buffer[16];
        auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
        m_out.append(buffer, result.ptr);
    }

    template <class U>
    void write(std::optional<U> const& value)
    {
        if (value)
            write(*value);
        else
            m_out += "null";
    }

    template <class U>
    void write(std::vector<U> const& list)
    {
        m_out += '[';
        bool first = true;
        for (auto const& element : list) {
            if (!first)
                m_out += ',';
            first = false;
            write(element);
        }
        m_out += ']';
    }

    template <class U>
    void write(std::map<std::string, U> const& map)
    {
        m_out += '{';
        bool first = true;
        for (auto const& [key, value] : map) {
            if (!first)
                m_out += ',';
            first = false;
            write_string(m_out, key);
            m_out += ':';
            write(value);
        }
        m_out += '}';
    }

    template <class T, std::enable_if_t<fields::is_record<T>::value, int> = 0>
    void write(T const& record)
    {
        fields::for_each_field<T>([&](auto const& field, std::size_t index) {
            // Declared keys are plain ASCII: no escaping needed. "{" or "," goes with the key.
            char const lead[2] = {index == 0 ? '{' : ',', '"'};
            m_out.append(lead, 2);
            m_out.append(field.key.data(), field.key.size());
            m_out.append("\":", 2);
            write(record.*(field.member));
        });
        if constexpr (fields::field_count<T> == 0)
            m_out += '{';
        m_out += '}';
    }

private:
    std::string& m_out;
};

// An upper estimate of the written size, so the output grows once.
std::size_t size_hint(std::string const& text) { return text.size() + text.size() / 8 + 2; }
std::size_t size_hint(bool) { return 5; }
std::size_t size_hint(std::int32_t) { return 11; }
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
    std::size_t total = 2;
    for (auto const& element : list)
        total += size_hint(element) + 1;
    return total;
}

template <class U>
std::size_t size_hint(std::map<std::string, U> const& map)
{
    std::size_t total = 2;
    for (auto const& [key, value] : map)
        total += size_hint(key) + size_hint(value) + 2;
    return total;
}

template <class T, std::enable_if_t<fields::is_record<T>::value, int>>
std::size_t size_hint(T const& record)
{
    std::size_t total = 2;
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

} // namespace

template <class T>
std::string write_record(T const& record)
{
    std::string out;
    out.reserve(size_hint(record));
    RecordWriter(out).write(record);
    return out;
}

template <class T>
Json record_json(T const& record)
{
    return tree(record);
}

std::string write_records(std::vector<Announcement> const& list)
{
    std::string out;
    out.reserve(size_hint(list));
    RecordWriter(out).write(list);
    return out;
}

Json records_json(std::vector<Announcement> const& list) { return tree(list); }

#define QVLT_WRITABLE(T)                                   \
    template std::string write_record<T>(T const& record); \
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
