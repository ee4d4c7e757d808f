/*
 * Scans a request line by hand. string_end and value_end find where each top-level member ends,
 * and only the id, cmd and other non-args values go to the JSON reader, while args stays a view
 * for its own parser. split_request cuts a byte order mark and checks the UTF-8 around
 * split_members, and those two checks override its refusal. plain_id walks the members the same
 * way but allocates nothing, so an id can be recovered when the line could not be read in full.
 */
#include "shell/request_line.h"

#include "base/text.h"

namespace qvlt {

namespace {

// Only the four JSON white-space bytes count; any other control byte stops skip_space, and the
// line then fails to split.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    return pos;
}

// The position after the string whose opening quote is at `pos`, or npos when it does not end.
std::size_t string_end(std::string_view text, std::size_t pos)
{
    for (++pos; pos < text.size(); ++pos) {
        // A backslash skips the byte after it, so an escaped quote does not end the string. A lone
        // backslash at the very end steps past the text and gives npos.
        if (text[pos] == '\\')
            ++pos;
        else if (text[pos] == '"')
            return pos + 1;
    }
    return std::string_view::npos;
}

// The position after the value that starts at `pos`: strings are stepped over whole and brackets
// counted, without recursion, so any depth costs no stack. What lies inside is checked later, by
// the parser of that one value.
std::size_t value_end(std::string_view text, std::size_t pos)
{
    std::size_t depth = 0;
    while (pos < text.size()) {
        char const c = text[pos];
        if (c == '"') {
            pos = string_end(text, pos);
            // A string at depth 0 is the whole value; inside brackets the scan goes on after it.
            if (pos == std::string_view::npos || depth == 0)
                return pos;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            // A closer at depth 0 belongs to the enclosing object, as in `5}`, so the value ends
            // before it.
            if (depth == 0)
                return pos;
            if (--depth == 0)
                return pos + 1;
        } else if (depth == 0 && (c == ',' || is_space(c))) {
            return pos;
        }
        ++pos;
    }
    // Openers left unclosed at the end give npos, which every caller treats as a broken line.
    return depth == 0 ? pos : std::string_view::npos;
}

// The members of a line that starts with no byte order mark, and its refusal, if any, as JSON.
RequestLine split_members(std::string_view text)
{
    RequestLine request;
    bool id_readable = true, have_cmd = false, others_valid = true;
    std::size_t pos = skip_space(text, 0);
    if (pos >= text.size() || text[pos] != '{') {
        // The whole line is parsed here only to choose between the two refusal texts.
        request.refusal = Json::accept(text) ? "the line is not a JSON object" : "the line is not JSON";
        return request;
    }
    pos = skip_space(text, pos + 1);
    bool closed = pos < text.size() && text[pos] == '}';
    if (closed)
        ++pos;
    while (!closed) {
        // Every break leaves `closed` false, so the line is refused below as not JSON.
        if (pos >= text.size() || text[pos] != '"')
            break;
        std::size_t const key_end = string_end(text, pos);
        if (key_end == std::string_view::npos)
            break;
        std::string_view key = text.substr(pos + 1, key_end - pos - 2);
        std::string decoded;
        if (key.find('\\') != std::string_view::npos) {
            auto parsed = Json::parse(text.substr(pos, key_end - pos), nullptr, false);
            if (!parsed.is_string())
                break;
            decoded = parsed.get<std::string>();
            key = decoded;
        }
        pos = skip_space(text, key_end);
        if (pos >= text.size() || text[pos] != ':')
            break;
        std::size_t const value_start = skip_space(text, pos + 1);
        std::size_t const end = value_end(text, value_start);
        // An empty value, as in `{"a":}`, makes value_end stop at the brace where it started.
        if (end == std::string_view::npos || end == value_start)
            break;
        std::string_view const value = text.substr(value_start, end - value_start);
        // When a key repeats, the last occurrence sets args, id and cmd.
        if (key == "args") {
            request.args = value;
        } else if (key == "id") {
            request.id = Json::parse(value, nullptr, false);
            id_readable = !request.id.is_discarded();
            if (!id_readable)
                request.id = nullptr;
        } else if (key == "cmd") {
            // A cmd without backslashes is taken from between its quotes without parsing. A
            // non-string cmd such as 5 only leaves have_cmd false, while unreadable text refuses
            // the line as not JSON.
            auto parsed = value.find('\\') == std::string_view::npos && value.size() >= 2 && value.front() == '"'
                              ? Json(std::string(value.substr(1, value.size() - 2)))
                              : Json::parse(value, nullptr, false);
            have_cmd = parsed.is_string();
            if (have_cmd)
                request.cmd = parsed.get<std::string>();
            else if (parsed.is_discarded())
                others_valid = false;
        } else {
            // The mere presence of "bytes" sets the flag; its value, like the value of every other
            // member, is only checked to be JSON.
            if (key == "bytes")
                request.bytes = true;
            others_valid = others_valid && Json::accept(value);
        }
        pos = skip_space(text, end);
        if (pos < text.size() && text[pos] == ',') {
            pos = skip_space(text, pos + 1);
            continue;
        }
        if (pos < text.size() && text[pos] == '}') {
            ++pos;
            closed = true;
        }
        break;
    }
    // A broken line is refused as not JSON before the missing cmd is reported.
    if (!closed || skip_space(text, pos) != text.size() || !id_readable || !others_valid)
        request.refusal = "the line is not JSON";
    else if (!have_cmd)
        request.refusal = "the line has no text `cmd`";
    return request;
}

} // namespace

RequestLine split_request(std::string_view text)
{
    // A leading mark, which the JSON reader skips, and invalid UTF-8, which it reads as no JSON,
    // each get a text that says what is wrong.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    bool const marked = text.starts_with(byte_order_mark);
    // The mark is cut before splitting, so the members are still found and the answer can carry
    // the id. The mark's refusal, or the UTF-8 refusal, then replaces whatever split_members set.
    auto request = split_members(marked ? text.substr(byte_order_mark.size()) : text);
    if (marked) {
        request.refusal = "the line starts with a byte order mark";
    } else if (auto const bad = invalid_utf8_at(text); bad != std::string_view::npos) {
        // The +1 turns the offset into the count from 1 that the text promises: a bad first byte
        // is byte 1.
        request.refusal = "the line holds invalid UTF-8 at byte " + std::to_string(bad + 1);
    }
    return request;
}

std::string_view plain_id(std::string_view text)
{
    std::size_t pos = skip_space(text, 0);
    if (pos >= text.size() || text[pos] != '{')
        return {};
    pos = skip_space(text, pos + 1);
    while (pos < text.size() && text[pos] == '"') {
        std::size_t const key_end = string_end(text, pos);
        if (key_end == std::string_view::npos)
            return {};
        // The key keeps its quotes and is not decoded, so only a literal `"id"` matches.
        std::string_view const key = text.substr(pos, key_end - pos);
        pos = skip_space(text, key_end);
        if (pos >= text.size() || text[pos] != ':')
            return {};
        std::size_t const value_start = skip_space(text, pos + 1);
        std::size_t const end = value_end(text, value_start);
        if (end == std::string_view::npos || end == value_start)
            return {};
        std::string_view const value = text.substr(value_start, end - value_start);
        if (key == "\"id\"") {
            // At most 64 bytes of text, quotes included.
            bool plain = value.size() <= 64;
            if (value.front() == '"') {
                plain = plain && value.size() >= 2 && value.back() == '"';
                // Between the quotes, only printable ASCII from 0x20 to 0x7e without a backslash
                // is plain.
                for (std::size_t i = 1; plain && i + 1 < value.size(); ++i)
                    plain = value[i] >= 0x20 && value[i] < 0x7f && value[i] != '\\';
            } else {
                // A lone "-" leaves no digits and is refused. Up to 15 digits are allowed, so -123
                // is plain, while 1.5 and 1e3 are not.
                std::string_view const digits = value.front() == '-' ? value.substr(1) : value;
                plain = plain && !digits.empty() && digits.size() <= 15;
                for (std::size_t i = 0; plain && i < digits.size(); ++i)
                    plain = digits[i] >= '0' && digits[i] <= '9';
            }
            return plain ? value : std::string_view{};
        }
        pos = skip_space(text, end);
        // Without a comma the search ends: an id that is absent, or that follows a malformed
        // member, gives empty.
        if (pos >= text.size() || text[pos] != ',')
            return {};
        pos = skip_space(text, pos + 1);
    }
    return {};
}

bool is_blank_line(std::string_view text) { return skip_space(text, 0) == text.size(); }

} // namespace qvlt
