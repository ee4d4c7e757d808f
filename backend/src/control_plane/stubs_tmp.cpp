// Temporary bodies while the client core lands.
#include "control_plane/call.h"
#include "control_plane/url.h"

namespace qvlt::control_plane {

// Every status gets the same phrase, so status_text(404) gives "404 <unknown status code>".
std::string_view reason_phrase(std::uint16_t) { return "<unknown status code>"; }
std::string status_text(std::uint16_t code) { return std::to_string(code) + " " + std::string(reason_phrase(code)); }
// Returns its first text as given; the status and the third text are not used.
std::string status_failure(std::string_view t, std::uint16_t, std::string_view) { return std::string(t); }
// Both fail before touching the client, with the same text whatever the request.
Result<Response> strict_exchange(HttpClient&, Request const&, std::string_view) { return fail("request failed: not available yet"); }
Result<Json> strict_call_without_record(HttpClient&, Request const&, std::string_view) { return fail("request failed: not available yet"); }

Request Request::get(std::string url) { Request r; r.url = std::move(url); return r; }
Request Request::post(std::string url) { Request r; r.method = Method::Post; r.url = std::move(url); return r; }
// Appends, never replaces, so two calls send two Authorization headers. The trailing true marks
// the header sensitive.
Request& Request::bearer(std::string_view token) { headers.push_back({"Authorization", "Bearer " + std::string(token), true}); return *this; }
Request& Request::header(std::string name, std::string value, bool sensitive) { headers.push_back({std::move(name), std::move(value), sensitive}); return *this; }
Request& Request::json_body(std::string text) { body = std::move(text); content_type = "application/json"; return *this; }
// Every header lookup finds nothing, so content_length is never known either.
std::optional<std::string> Response::header(std::string_view) const { return std::nullopt; }
std::optional<std::uint64_t> Response::content_length() const { return std::nullopt; }

namespace {
// Every send and every stream fails with the same text as strict_exchange.
class StubClient final : public HttpClient {
public:
    Result<Response> send(Request const&) override { return fail("request failed: not available yet"); }
    Result<StreamHead> stream(Request const&, StreamHandler const&) override { return fail("request failed: not available yet"); }
};
}
// The system and options are not read; every client made here is a StubClient.
std::unique_ptr<HttpClient> make_http_client(platform::System const&, ClientOptions) { return std::make_unique<StubClient>(); }
std::string_view error_detail(std::string_view e) { return e; }
std::string decode_body(std::string_view bytes, std::optional<std::string_view>) { return std::string(bytes); }

// is_special is always true, and effective_port is the stored port with no default filled in. Both
// serializations give only the scheme, and bare_host gives an empty text when there is no host.
bool Url::is_special() const { return true; }
std::optional<std::uint16_t> Url::effective_port() const { return port; }
std::string Url::serialize() const { return scheme; }
std::string Url::serialize_for_display() const { return scheme; }
std::string Url::bare_host() const { return host.value_or(""); }
// Both overloads fail, so no Url ever comes from parsing here.
Result<Url> parse_url(std::string_view) { return fail("not available yet"); }
Result<Url> parse_url(std::string_view, Url const&) { return fail("not available yet"); }
// Returns the text unchanged, with nothing percent-encoded.
std::string percent_encode_component(std::string_view text) { return std::string(text); }

} // namespace qvlt::control_plane
