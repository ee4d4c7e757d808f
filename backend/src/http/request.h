#pragma once
// What a call sends and what it gets back, and HTTP's rules for header names, values and the
// declared body length. Touches no network.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvlt::http {

enum class Method { Get, Post };

struct Header {
    std::string name;
    std::string value;
    // Never shown anywhere, and dropped when a redirect leaves the origin (Authorization, and the
    // tokens that a caller marks so).
    bool sensitive = false;
};

// Whether a named header is sensitive, said at the call: header("X-Admin-Token", token, Sensitive::Yes).
enum class Sensitive : bool { No, Yes };

struct Request {
    Method method = Method::Get;
    std::string url; // text as the command formed it; parsed and serialised by the client
    std::vector<Header> headers;
    // A body and its Content-Type. A POST without a body sends neither a body nor a Content-Type.
    std::optional<std::string> body;
    std::optional<std::string> content_type;

    static Request get(std::string url);
    static Request post(std::string url);
    // Adds "Authorization: Bearer {token}", marked sensitive.
    Request& bearer(std::string_view token);
    // Adds a named header. The caller says whether it is sensitive (a token of its own is): the
    // client knows only HTTP's own credentials.
    Request& header(std::string name, std::string value, Sensitive sensitive);
    // Sets a compact JSON body with "Content-Type: application/json".
    Request& json_body(std::string text);
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct Response {
    std::uint16_t status = 0;
    std::string final_url; // serialised URL of the request that gave this response
    // Headers of the final response, names as the server wrote them, in the order received.
    HeaderFields headers;
    std::string body; // the whole body decoded to text (see decode_body)

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::uint64_t> content_length() const;
};

// What the streaming variant reports once, for the final response.
struct StreamHead {
    std::uint16_t status = 0;
    std::string final_url;
    HeaderFields headers;
    std::optional<std::uint64_t> content_length;
};

// Callbacks of the streaming variant. A callback that returns an error ends the transfer; that
// error text is then the result, unchanged. They run on the worker pool, never on the I/O thread,
// one at a time and in order for one transfer. The body comes in chunks of up to 1 MiB (fewer
// bytes when the first of them has waited 50 ms, and at the end), and the transfer stops receiving
// while more than 4 MiB wait for the handler.
struct StreamHandler {
    std::function<Result<void>(StreamHead const& head)> on_head;
    std::function<Result<void>(std::string_view raw_bytes)> on_chunk;
};

// ── Header rules ──

// Header names compare ASCII-case-insensitively.
bool same_name(std::string_view a, std::string_view b);

// The value of the first field of that name.
std::optional<std::string> find_header(HeaderFields const& headers, std::string_view name);

// The body length an answer declares. HTTP's framing rule: every Content-Length field, and every
// element of a field that lists several, must be the same unsigned decimal integer; anything else
// makes the answer malformed, since the body's end can no longer be known.
struct DeclaredLength {
    bool malformed = false;
    std::optional<std::uint64_t> length; // absent when no Content-Length was sent
};
DeclaredLength declared_length(HeaderFields const& headers);

// A header name: an HTTP token, not empty.
bool is_token(std::string_view name);

// Header values may carry any byte but the controls; a line break would start a second header
// and a NUL would cut the value short.
bool is_sendable_value(std::string_view value);

// 301, 302, 303, 307 and 308: the statuses that are followed when a Location comes with them.
bool is_redirect(long status);

// Whether a header goes on when a redirect leaves the origin: not when it is sensitive, nor HTTP's
// own credentials (Authorization, Cookie) whoever added them.
bool crosses_origins(Header const& header);

} // namespace qvlt::http
