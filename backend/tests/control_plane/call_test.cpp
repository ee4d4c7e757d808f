/*
 * Checks the HTTP helpers behind the control-plane commands: status_text, the failure message
 * built by status_failure, strict_call, strict_call_without_record and get_json. ScriptedServer
 * answers each request on a loopback server with the response scripted for its target. Each call
 * is run to completion with block_on, and the outcome is turned into one string so success and
 * failure compare alike. strict_call decides by status before it parses. get_json gives the status
 * whatever it is, with the record only when the body reads as one.
 */
#include "control_plane/call.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <map>

namespace qvlt::control_plane {
namespace {

using testing::Connection;
using testing::http_response;
using testing::LoopbackServer;

// Builds a client for a test; the callback passed in answers std::nullopt for any string it is
// given.
std::unique_ptr<http::HttpClient> client()
{
    return http::make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
}

// Walks every code from 0 to 999: exactly the codes in the map get "code phrase", such as "404 Not
// Found", and any other code gets the fallback text, such as "999 <unknown status code>".
TEST(StatusText, NamesExactlyTheStandardCodes)
{
    // Phrases as Node's http.STATUS_CODES gives them, but for the two spelled differently here:
    // 203 "Non Authoritative Information" and 418 "I'm a teapot".
    std::map<int, std::string> const phrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // Guards the table itself: a dropped entry, or a repeated key that std::map would silently
    // merge, shows up here as a wrong count instead of as fewer codes checked.
    ASSERT_EQ(phrases.size(), 62u);
    for (int code = 0; code <= 999; ++code) {
        SCOPED_TRACE(code);
        auto const known = phrases.find(code);
        std::string const phrase = known == phrases.end() ? "<unknown status code>" : known->second;
        // The cast to std::uint16_t cannot lose anything because code never exceeds 999.
        EXPECT_EQ(http::status_text(std::uint16_t(code)), std::to_string(code) + " " + phrase);
    }
}

// The first {} of the template takes the status text and the second takes the body verbatim. A
// body holding "{}" is not expanded again, and an empty body leaves the message ending in the
// separating blank.
TEST(StatusFailure, PutsTheStatusFirstAndTheBodyLastUnchanged)
{
    struct Case {
        char const* why;
        std::uint16_t code;
        char const* body;
        char const* want;
    };
    Case const cases[] = {
        {"JSON error body", 402, R"({"error":{"code":"payment_required"}})",
         R"(config failed: 402 Payment Required {"error":{"code":"payment_required"}})"},
        {"empty body ends in the blank", 500, "", "config failed: 500 Internal Server Error "},
        {"a placeholder inside the body stays", 400, "{} {}", "config failed: 400 Bad Request {} {}"},
        {"unknown code", 499, "x", "config failed: 499 <unknown status code> x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(status_failure("config failed: {} {}", c.code, c.body), c.want);
    }
}

// A body longer than 65536 bytes is quoted only up to the limit, followed by the marker. The cut
// moves back to a UTF-8 character boundary. With 65535 'a' bytes, the three-byte character fills
// bytes 65535 to 65537, so it crosses the limit and is left out, and 65535 bytes are quoted. With
// 65533 'a' bytes, it ends exactly at byte 65536 and stays.
TEST(StatusFailure, QuotesAtMost64KiBOfTheBodyCutAtACharacterBoundary)
{
    std::string const marker = "... [body cut at 65536 bytes]";
    std::string const limit_a(65536, 'a');
    std::string const euro = "\xE2\x82\xAC"; // three bytes
    struct Case {
        char const* why;
        std::string body;
        std::string quoted;
    };
    Case const cases[] = {
        {"exactly 64 KiB: whole, no marker", limit_a, limit_a},
        {"one byte more: cut, marker after the cut", limit_a + "b", limit_a + marker},
        {"a 50 MiB body", std::string(50 << 20, 'x'), std::string(65536, 'x') + marker},
        {"a character across the limit goes whole", std::string(65535, 'a') + euro + "tail", std::string(65535, 'a') + marker},
        {"a character ending at the limit stays", std::string(65533, 'a') + euro + "tail",
         std::string(65533, 'a') + euro + marker},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The marker follows only a body that was actually cut; a body of exactly 65536 bytes is
        // quoted whole.
        EXPECT_EQ(status_failure("pairing start failed: {} {}", 500, c.body),
                  "pairing start failed: 500 Internal Server Error " + c.quoted);
    }
}

// A server answering each request with the response scripted for its path.
class ScriptedServer {
public:
    // m_responses is declared before m_server, so the map is built before the server can run the
    // handler that reads it, and it is destroyed after the server. A target with no script gets a
    // 404 with an empty body, which get_json below reports as "404 no record".
    explicit ScriptedServer(std::map<std::string, std::string> responses)
        : m_responses(std::move(responses)), m_server([this](Connection& connection) {
              // The lookup uses connection.target(), so a script key must match the request path
              // exactly.
              auto found = m_responses.find(connection.target());
              connection.send(found == m_responses.end() ? http_response("HTTP/1.1 404 Not Found", "") : found->second);
          })
    {}
    std::string url(std::string_view path) const { return m_server.url(path); }

private:
    std::map<std::string, std::string> m_responses;
    LoopbackServer m_server;
};

// Only 200 to 299 succeed, whatever phrase the status line carries: "299 Whatever" passes. Any
// other status fails with the template and the body whole, without parsing it. The phrase comes
// from the code, so "503 Unavailable Now" is reported as "503 Service Unavailable". A success
// parses its body as HealthResponse whatever its Content-Type. A declared Latin-1 charset is
// decoded, so its single byte for é becomes the two-byte UTF-8 form.
TEST(StrictCall, DecidesByStatusThenParses)
{
    std::string const health = R"({"status":"ok"})";
    ScriptedServer server({
        {"/200", http_response("HTTP/1.1 200 OK", health)},
        {"/299", http_response("HTTP/1.1 299 Whatever", health)},
        {"/300", http_response("HTTP/1.1 300 Multiple Choices", health)},
        {"/304", http_response("HTTP/1.1 304 Not Modified", "")},
        {"/empty", http_response("HTTP/1.1 200 OK", "")},
        {"/html", http_response("HTTP/1.1 200 OK", health, "Content-Type: text/html\r\n")},
        {"/latin1",
         http_response("HTTP/1.1 200 OK", "{\"status\":\"caf\xe9\"}", "Content-Type: application/json; charset=ISO-8859-1\r\n")},
        {"/error-page", http_response("HTTP/1.1 503 Unavailable Now", "<html>\n  down  \n</html>")},
        {"/unreadable", http_response("HTTP/1.1 201 Created", R"({"state":"ok"})")},
    });
    struct Case {
        char const* why;
        char const* path;
        std::string want;
    };
    Case const cases[] = {
        {"200 succeeds", "/200", R"({"status":"ok"})"},
        {"299 succeeds", "/299", R"({"status":"ok"})"},
        {"300 fails with the template, its body not parsed", "/300", R"(health failed: 300 Multiple Choices {"status":"ok"})"},
        {"304 fails with the template", "/304", "health failed: 304 Not Modified "},
        {"2xx with an empty body", "/empty", "parse failed: EOF while parsing a value at line 1 column 0"},
        {"parsed whatever the declared type", "/html", R"({"status":"ok"})"},
        {"decoded from a Latin-1 charset", "/latin1", "{\"status\":\"caf\xc3\xa9\"}"},
        {"failed status: the body whole and untrimmed, the phrase from the code", "/error-page",
         "health failed: 503 Service Unavailable <html>\n  down  \n</html>"},
        {"2xx body that is not the record", "/unreadable", "parse failed: missing field `status` at line 1 column 14"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row gets a fresh client, so no connection carries over from one row to the next.
        auto client_for_call = client();
        auto record = block_on(
            strict_call<HealthResponse>(*client_for_call, http::Request::get(server.url(c.path)), "health failed: {} {}"));
        // write_record writes the parsed record back as JSON text, so a success compares as the
        // record and a failure as its message.
        EXPECT_EQ(record ? write_record(*record) : record.error_text(), c.want);
    }
}

// A 2xx answer yields a JSON null even when its body is not JSON. A failed status still quotes the
// body through the template.
TEST(StrictCall, WithoutARecordIgnoresTheBody)
{
    ScriptedServer server({
        {"/ok", http_response("HTTP/1.1 204 No Content", "")},
        {"/garbage", http_response("HTTP/1.1 200 OK", "not json at all")},
        {"/refused", http_response("HTTP/1.1 401 Unauthorized", R"({"error":{"code":"unauthorized"}})")},
    });
    auto http = client();
    auto ok = block_on(
        strict_call_without_record(*http, http::Request::post(server.url("/ok")).bearer("t"), "heartbeat failed: {} {}"));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->is_null());
    auto garbage = block_on(
        strict_call_without_record(*http, http::Request::post(server.url("/garbage")), "heartbeat failed: {} {}"));
    ASSERT_TRUE(garbage);
    EXPECT_TRUE(garbage->is_null());
    auto refused = block_on(
        strict_call_without_record(*http, http::Request::post(server.url("/refused")), "heartbeat failed: {} {}"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), R"(heartbeat failed: 401 Unauthorized {"error":{"code":"unauthorized"}})");
}

// The status comes back whether or not it is 2xx. The record is present only when the body parses
// as HealthResponse. Only transport trouble fails the read.
TEST(GetJson, GivesTheStatusAndTheRecordIfAny)
{
    ScriptedServer server({
        {"/healthz", http_response("HTTP/1.1 200 OK", R"({"status":"ok"})")},
        {"/down", http_response("HTTP/1.1 503 Service Unavailable", R"({"status":"degraded"})")},
        {"/html", http_response("HTTP/1.1 200 OK", "<html></html>")},
        {"/short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"},
    });
    auto http = client();
    struct Case {
        char const* path;
        std::string want;
    };
    Case const cases[] = {
        {"/healthz", R"(200 {"status":"ok"})"},
        {"/down", R"(503 {"status":"degraded"})"},
        {"/html", "200 no record"},
        {"/missing", "404 no record"},
        {"/short", "read failed: error decoding response body for url (" + server.url("/short") + ")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // One client serves several reads, as check_health uses it.
        auto read = block_on(get_json<HealthResponse>(*http, server.url(c.path)));
        std::string got = !read ? read.error_text()
                                : std::to_string(read->status) + " " + (read->record ? write_record(*read->record) : "no record");
        EXPECT_EQ(got, c.want);
    }
    // The test counts on nothing answering on port 1 of the loopback address, so sending fails and
    // the error says "request failed".
    auto refused = block_on(get_json<HealthResponse>(*http, "http://127.0.0.1:1/healthz"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error_text(), "request failed: error sending request for url (http://127.0.0.1:1/healthz)");
}

} // namespace
} // namespace qvlt::control_plane
