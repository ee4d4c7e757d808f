/*
 * Builds requests with chained setters and reads header values and the declared body length of
 * responses. It also holds the header-syntax checks used before sending and on redirects. Names
 * always compare ASCII-case-insensitively through same_name, and lookups walk headers in the order
 * received.
 */
#include "http/request.h"

#include "base/text.h"

namespace qvlt::http {

Request Request::get(std::string url)
{
    Request request;
    request.url = std::move(url);
    return request;
}

Request Request::post(std::string url)
{
    Request request;
    request.method = Method::Post;
    request.url = std::move(url);
    return request;
}

Request& Request::bearer(std::string_view token)
{
    // Marked sensitive, so the token never crosses an origin on redirect.
    headers.push_back({"Authorization", "Bearer " + std::string(token), true});
    return *this;
}

Request& Request::header(std::string name, std::string value, Sensitive sensitive)
{
    // Headers are appended, never replaced; a repeated name is sent twice.
    headers.push_back({std::move(name), std::move(value), sensitive == Sensitive::Yes});
    return *this;
}

Request& Request::json_body(std::string text)
{
    // A later call overwrites both the body and its content type.
    body = std::move(text);
    content_type = "application/json";
    return *this;
}

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

std::optional<std::uint64_t> Response::content_length() const { return declared_length(headers).length; }

// The length check first avoids lowering names that cannot match.
bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

std::optional<std::string> find_header(HeaderFields const& headers, std::string_view name)
{
    // Only the first matching field counts; later duplicates are ignored.
    for (auto const& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return std::nullopt;
}

namespace {

// An unsigned decimal integer and nothing else: no sign, no blank, no other character.
std::optional<std::uint64_t> parse_decimal(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char const c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto const digit = std::uint64_t(c - '0');
        // This keeps value·10+digit within 64 bits: "18446744073709551616", one past the maximum,
        // is rejected rather than wrapping.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

DeclaredLength declared_length(HeaderFields const& headers)
{
    DeclaredLength declared;
    // Elements across all Content-Length fields must agree. "42, 42" gives 42, while "42, 43" or
    // "42," (an empty element) is malformed.
    for (auto const& [key, value] : headers) {
        if (!same_name(key, "Content-Length"))
            continue;
        std::string_view rest = value;
        while (true) {
            std::size_t const comma = rest.find(',');
            std::string_view element = rest.substr(0, comma);
            while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
                element.remove_prefix(1);
            while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
                element.remove_suffix(1);
            auto const length = parse_decimal(element);
            // A malformed answer carries no length at all, even when one element parsed.
            if (!length || (declared.length && *declared.length != *length))
                return DeclaredLength{true, std::nullopt};
            declared.length = length;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return declared;
}

bool is_sendable_value(std::string_view value)
{
    for (char const c : value) {
        auto const byte = static_cast<unsigned char>(c);
        // Tab is allowed; other bytes below 0x20 and DEL are refused, while bytes from 0x80 up
        // pass.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

bool is_token(std::string_view name)
{
    if (name.empty())
        return false;
    for (char const c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

bool crosses_origins(Header const& header)
{
    // Authorization and Cookie are dropped by name, whatever their flag.
    return !header.sensitive && !same_name(header.name, "Authorization") && !same_name(header.name, "Cookie");
}

} // namespace qvlt::http
