#include "http/http_client.h"

#include "support/fake_system.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <map>

namespace qvlt::http {
namespace {

using testing::Connection;
using testing::http_response;
using testing::LoopbackServer;

// An environment of the test's own: nothing leaks in from the machine running the tests.
EnvironmentLookup environment(std::map<std::string, std::string> variables = {})
{
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

std::unique_ptr<HttpClient> client(ClientOptions options = {}, std::map<std::string, std::string> variables = {})
{
    return make_http_client(environment(std::move(variables)), std::move(options));
}

std::string host_header(LoopbackServer const& server) { return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"; }

TEST(HttpClient, SendsExactlyTheRequestBytes)
{
    LoopbackServer server([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "{}")); });
    std::string const host = host_header(server);
    struct Case {
        char const* why;
        Request request;
        std::string bytes;
    };
    Case const cases[] = {
        {"GET with a bearer token: default Accept, Connection: close, no user agent, no Accept-Encoding",
         Request::get(server.url("/v1/devices/config?region=eu")).bearer("tok"),
         "GET /v1/devices/config?region=eu HTTP/1.1\r\n" + host +
             "Authorization: Bearer tok\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"POST with a JSON body",
         Request::post(server.url("/v1/devices/register"))
             .header("X-Enrollment-Token", "e t", Sensitive::Yes)
             .json_body(R"({"email":"a"})"),
         "POST /v1/devices/register HTTP/1.1\r\n" + host +
             "X-Enrollment-Token: e t\r\nAccept: */*\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
             "13\r\n\r\n{\"email\":\"a\"}"},
        {"empty POST: no Content-Type at all", Request::post(server.url("/v1/devices/refresh")).bearer("tok"),
         "POST /v1/devices/refresh HTTP/1.1\r\n" + host +
             "Authorization: Bearer tok\r\nAccept: */*\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {"URL serialised: spaces and non-ASCII percent-encoded in upper case, dot segments resolved",
         Request::get(server.url("/a b/./x/../caf\xc3\xa9?q=x y&r=\xc3\xa9#frag")),
         "GET /a%20b/caf%C3%A9?q=x%20y&r=%C3%A9 HTTP/1.1\r\n" + host + "Accept: */*\r\nConnection: close\r\n\r\n"},
        {"characters browsers leave unencoded reach the server as they are",
         Request::get(server.url("/a|^[]'!$;=@:?x={y}|`^\\[]")),
         "GET /a|^[]'!$;=@:?x={y}|`^\\[] HTTP/1.1\r\n" + host + "Accept: */*\r\nConnection: close\r\n\r\n"},
        {"a Connection header of the caller's stands alone",
         Request::get(server.url("/")).header("Connection", "keep-alive", Sensitive::No),
         "GET / HTTP/1.1\r\n" + host + "Connection: keep-alive\r\nAccept: */*\r\n\r\n"},
        {"a tab is allowed in a header value", Request::get(server.url("/")).header("X-Admin-Token", "a\tb", Sensitive::Yes),
         "GET / HTTP/1.1\r\n" + host + "X-Admin-Token: a\tb\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::size_t const before = server.requests().size();
        auto response = client()->send_blocking(c.request);
        ASSERT_TRUE(response) << response.error_text();
        EXPECT_EQ(response->status, 200);
        auto const requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back(), c.bytes);
    }
}

TEST(HttpClient, RefusesBeforeSendingAnything)
{
    LoopbackServer server([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "")); });
    std::string const url = server.url("/x");
    struct Case {
        char const* why;
        Request request;
        std::string error;
    };
    Case const cases[] = {
        {"line break in a token", Request::get(url).bearer("abc\r\nX-Injected: 1"),
         "request failed: builder error for url (" + url + ")"},
        {"NUL in a token", Request::get(url).bearer(std::string("ab\0c", 4)),
         "request failed: builder error for url (" + url + ")"},
        {"DEL in a named header", Request::get(url).header("X-Admin-Token", "a\x7f", Sensitive::Yes),
         "request failed: builder error for url (" + url + ")"},
        {"no scheme", Request::get("127.0.0.1:1/x"), "request failed: builder error for url (127.0.0.1:1/x)"},
        {"no host", Request::get("http:///"), "request failed: builder error for url (http:///)"},
        {"another scheme", Request::get("ftp://127.0.0.1/x"), "request failed: builder error for url (ftp://127.0.0.1/x)"},
        {"file scheme", Request::get("file:///etc/hostname"), "request failed: builder error for url (file:///etc/hostname)"},
        {"blank inside the host", Request::get("http://127.0.0.1 /x"),
         "request failed: builder error for url (http://127.0.0.1 /x)"},
        {"credentials are never shown", Request::get("http://me:secret@127.0.0.1 x/"),
         "request failed: builder error for url (http://127.0.0.1 x/)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = client()->send_blocking(c.request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error_text(), c.error);
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpClient, ReadsStatusAndDecodesTheBody)
{
    struct Case {
        char const* why;
        std::string response;
        int status;
        std::string body;
    };
    Case const cases[] = {
        {"an odd reason phrase", http_response("HTTP/1.1 404 Nothing To See", "gone"), 404, "gone"},
        {"no reason phrase", http_response("HTTP/1.1 200", "ok"), 200, "ok"},
        {"HTTP/1.0 and a code without a phrase", http_response("HTTP/1.0 499 Client Closed", "x"), 499, "x"},
        {"charset latin1 means windows-1252",
         http_response("HTTP/1.1 200 OK", "\xe9\x80", "Content-Type: text/plain; charset=latin1\r\n"), 200,
         "\xc3\xa9\xe2\x82\xac"},
        {"quoted charset, any case",
         http_response("HTTP/1.1 200 OK", "\xe9", "Content-Type: text/html;Charset=\"ISO-8859-1\"\r\n"), 200, "\xc3\xa9"},
        {"unknown charset reads as UTF-8",
         http_response("HTTP/1.1 200 OK", "\xc3\xa9", "Content-Type: application/json; charset=klingon\r\n"), 200, "\xc3\xa9"},
        {"malformed UTF-8 becomes U+FFFD",
         http_response("HTTP/1.1 200 OK", "a\xff"
                                          "b"),
         200,
         "a\xef\xbf\xbd"
         "b"},
        {"UTF-8 byte-order mark removed", http_response("HTTP/1.1 200 OK", "\xef\xbb\xbf{}"), 200, "{}"},
        {"byte-order mark wins over the label",
         http_response("HTTP/1.1 200 OK", std::string("\xff\xfe{\0}\0", 6), "Content-Type: text/plain; charset=latin1\r\n"), 200,
         "{}"},
        {"UTF-16BE by label",
         http_response("HTTP/1.1 200 OK", std::string("\0{\0}", 4), "Content-Type: application/json; charset=utf-16be\r\n"), 200,
         "{}"},
        {"Shift_JIS by label", http_response("HTTP/1.1 200 OK", "\x82\xa0", "Content-Type: text/plain; charset=sjis\r\n"), 200,
         "\xe3\x81\x82"},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 200, "{}"},
        {"body until close without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", 200, "until close"},
        {"interim 100 Continue before the final answer",
         "HTTP/1.1 100 Continue\r\n\r\n" + http_response("HTTP/1.1 201 Created", "made"), 201, "made"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server([&](Connection& connection) { connection.send(c.response); });
        auto response = client()->send_blocking(Request::get(server.url("/x")));
        ASSERT_TRUE(response) << response.error_text();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->body, c.body);
    }
}

TEST(HttpClient, TellsSendFailuresFromReadFailures)
{
    struct Case {
        char const* why;
        std::string response;
        ClientOptions options;
        char const* error;
    };
    ClientOptions small;
    small.body_limit = 10;
    Case const cases[] = {
        {"close before the status line", "", {}, "request failed: error sending request for url ({})"},
        {"garbage instead of a status line", "SSH-2.0-OpenSSH\r\n\r\n", {}, "request failed: error sending request for url ({})"},
        {"close inside the headers", "HTTP/1.1 200 OK\r\nContent-Le", {}, "request failed: error sending request for url ({})"},
        {"body shorter than its length",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         {},
         "read failed: error decoding response body for url ({})"},
        {"broken chunking",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n",
         {},
         "read failed: error decoding response body for url ({})"},
        {"body beyond the limit", http_response("HTTP/1.1 200 OK", std::string(11, 'x')), small,
         "read failed: response body too large for url ({})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server([&](Connection& connection) { connection.send(c.response); });
        auto response = client(c.options)->send_blocking(Request::get(server.url("/x")).bearer("secret-token"));
        ASSERT_FALSE(response);
        std::string want = c.error;
        want.replace(want.find("{}"), 2, server.url("/x"));
        EXPECT_EQ(response.error_text(), want);
    }
}

TEST(HttpClient, FailsAStalledTransfer)
{
    ClientOptions options;
    options.stall_limit = std::chrono::milliseconds(1000);
    struct Case {
        char const* why;
        std::string before_stall;
        char const* error;
    };
    Case const cases[] = {
        {"silent before the status line", "", "request failed: no data received in time for url ({})"},
        {"silent in the middle of the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         "read failed: no data received in time for url ({})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server([&](Connection& connection) {
            connection.send(c.before_stall);
            connection.wait(std::chrono::seconds(30));
        });
        auto response = client(options)->send_blocking(Request::get(server.url("/slow")));
        ASSERT_FALSE(response);
        std::string want = c.error;
        want.replace(want.find("{}"), 2, server.url("/slow"));
        EXPECT_EQ(response.error_text(), want);
    }
}

// Redirects: /hop/N answers with a redirect to /hop/N-1; /hop/0 answers 200.
class RedirectChain {
public:
    explicit RedirectChain(int code = 302)
        : m_server([code](Connection& connection) {
              std::string const target = connection.target();
              if (target.rfind("/hop/", 0) == 0 && target != "/hop/0") {
                  int const next = std::stoi(target.substr(5)) - 1;
                  connection.send(http_response("HTTP/1.1 " + std::to_string(code) + " Moved", "moved",
                                                "Location: /hop/" + std::to_string(next) + "\r\n"));
              } else
                  connection.send(http_response("HTTP/1.1 200 OK", "arrived"));
          })
    {}
    LoopbackServer& server() { return m_server; }

private:
    LoopbackServer m_server;
};

TEST(HttpClient, FollowsAtMostTenRedirects)
{
    RedirectChain chain;
    auto ten = client()->send_blocking(Request::get(chain.server().url("/hop/10")));
    ASSERT_TRUE(ten) << ten.error_text();
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "arrived");
    EXPECT_EQ(ten->final_url, chain.server().url("/hop/0"));

    auto eleven = client()->send_blocking(Request::get(chain.server().url("/hop/11")));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error_text(), "request failed: error following redirect for url (" + chain.server().url("/hop/1") + ")");
}

TEST(HttpClient, RedirectsChangeMethodAsBrowsersDo)
{
    struct Case {
        int code;
        char const* method_after;
        bool body_after;
    };
    Case const cases[] = {
        {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        RedirectChain chain(c.code);
        auto response = client()->send_blocking(Request::post(chain.server().url("/hop/1")).json_body("{}"));
        ASSERT_TRUE(response) << response.error_text();
        auto const requests = chain.server().requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].substr(0, requests[1].find(' ')), c.method_after);
        EXPECT_EQ(requests[1].find("Content-Type") != std::string::npos, c.body_after);
        EXPECT_EQ(requests[1].size() > 2 && requests[1].substr(requests[1].size() - 2) == "{}", c.body_after);
    }
}

TEST(HttpClient, DropsTokensWhenARedirectLeavesTheOrigin)
{
    LoopbackServer other([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "other")); });
    LoopbackServer first([&](Connection& connection) {
        if (connection.target() == "/same")
            connection.send(http_response("HTTP/1.1 307 Temporary Redirect", "", "Location: /landed\r\n"));
        else if (connection.target() == "/away")
            connection.send(http_response("HTTP/1.1 307 Temporary Redirect", "", "Location: " + other.url("/landed") + "\r\n"));
        else
            connection.send(http_response("HTTP/1.1 200 OK", "same"));
    });
    auto request = [](std::string url) {
        return Request::get(std::move(url))
            .bearer("b")
            .header("X-Enrollment-Token", "e", Sensitive::Yes)
            .header("X-Admin-Token", "a", Sensitive::Yes)
            .header("X-Other", "kept", Sensitive::No);
    };

    ASSERT_TRUE(client()->send_blocking(request(first.url("/same"))));
    std::string const same = first.requests().back();
    EXPECT_NE(same.find("Authorization: Bearer b\r\n"), std::string::npos);
    EXPECT_NE(same.find("X-Enrollment-Token: e\r\n"), std::string::npos);

    auto away = client()->send_blocking(request(first.url("/away")));
    ASSERT_TRUE(away) << away.error_text();
    EXPECT_EQ(away->body, "other");
    EXPECT_EQ(other.requests().back(),
              "GET /landed HTTP/1.1\r\n" + host_header(other) + "X-Other: kept\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(HttpClient, RefusesRedirectsToOtherSchemes)
{
    LoopbackServer server([](Connection& connection) {
        connection.send(http_response("HTTP/1.1 302 Found", "", "Location: file:///etc/hostname\r\n"));
    });
    auto response = client()->send_blocking(Request::get(server.url("/x")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: URL scheme is not allowed for url (file:///etc/hostname)");
}

TEST(HttpClient, HttpsOnlyRefusesPlainHttp)
{
    LoopbackServer server([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "")); });
    ClientOptions options;
    options.https_only = true;
    auto response = client(options)->send_blocking(Request::get(server.url("/update.json")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: URL scheme is not allowed for url (" + server.url("/update.json") + ")");
    EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpClient, A3xxWithoutLocationIsTheAnswer)
{
    LoopbackServer server([](Connection& connection) { connection.send(http_response("HTTP/1.1 304 Not Modified", "")); });
    auto response = client()->send_blocking(Request::get(server.url("/x")));
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(response->status, 304);
}

TEST(HttpClient, ChoosesTheProxyFromTheEnvironment)
{
    LoopbackServer proxy([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "via proxy")); });
    LoopbackServer target([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "direct")); });
    std::string const proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        char const* why;
        std::map<std::string, std::string> variables;
        bool to_target;
        char const* body;
    };
    Case const cases[] = {
        {"HTTP_PROXY without a scheme", {{"HTTP_PROXY", proxy_address}}, false, "via proxy"},
        {"http_proxy with a scheme", {{"http_proxy", "http://" + proxy_address}}, false, "via proxy"},
        {"ALL_PROXY", {{"ALL_PROXY", proxy_address}}, false, "via proxy"},
        {"HTTPS_PROXY does not apply to http", {{"HTTPS_PROXY", proxy_address}}, true, "direct"},
        {"HTTP_PROXY ignored under REQUEST_METHOD", {{"HTTP_PROXY", proxy_address}, {"REQUEST_METHOD", "GET"}}, true, "direct"},
        {"NO_PROXY lists the host", {{"HTTP_PROXY", proxy_address}, {"NO_PROXY", "example.com, 127.0.0.1"}}, true, "direct"},
        {"no_proxy with a CIDR range", {{"HTTP_PROXY", proxy_address}, {"no_proxy", "127.0.0.0/8"}}, true, "direct"},
        {"NO_PROXY star", {{"ALL_PROXY", proxy_address}, {"NO_PROXY", "*"}}, true, "direct"},
        {"blank HTTP_PROXY falls through to http_proxy",
         {{"HTTP_PROXY", " "}, {"http_proxy", proxy_address}},
         false,
         "via proxy"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = client({}, c.variables)->send_blocking(Request::get(target.url("/x")));
        ASSERT_TRUE(response) << response.error_text();
        EXPECT_EQ(response->body, c.body);
    }
    // The proxy sees the absolute form of the request.
    auto response = client({}, {{"HTTP_PROXY", proxy_address}})->send_blocking(Request::get("http://quorvelt.invalid/v1/edges"));
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(proxy.requests().back().substr(0, proxy.requests().back().find("\r\n")),
              "GET http://quorvelt.invalid/v1/edges HTTP/1.1");
}

TEST(HttpClient, UsesTheSystemProxySettingsAfterTheEnvironment)
{
    LoopbackServer proxy([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "via system proxy")); });
    LoopbackServer other(
        [](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "via environment proxy")); });
    ClientOptions options;
    options.system_proxy = SystemProxySettings{true, "127.0.0.1:" + std::to_string(proxy.port()), ""};
    auto response = client(options)->send_blocking(Request::get("http://quorvelt.invalid/healthz"));
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(response->body, "via system proxy");
    auto from_environment = client(options, {{"HTTP_PROXY", "127.0.0.1:" + std::to_string(other.port())}})
                                ->send_blocking(Request::get("http://quorvelt.invalid/healthz"));
    ASSERT_TRUE(from_environment) << from_environment.error_text();
    EXPECT_EQ(from_environment->body, "via environment proxy");
}

TEST(HttpClient, TakesTheInternetSettingsProxyFromTheSystem)
{
    LoopbackServer proxy([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "via system proxy")); });
    testing::FakeSystem system;
    system.internet = platform::InternetSettings{true, "127.0.0.1:" + std::to_string(proxy.port()), ""};
    auto response = make_http_client(system)->send_blocking(Request::get("http://quorvelt.invalid/healthz"));
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(response->body, "via system proxy");

    // Switched off, the server setting is not used.
    system.internet->proxy_enabled = false;
    auto direct = make_http_client(system)->send_blocking(Request::get("http://127.0.0.1:9/"));
    EXPECT_FALSE(direct);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClient, ReadsTheEnvironmentThroughTheSystem)
{
    LoopbackServer proxy([](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", "via proxy")); });
    testing::FakeSystem system;
    system.environment["HTTP_PROXY"] = "127.0.0.1:" + std::to_string(proxy.port());
    auto response = make_http_client(system)->send_blocking(Request::get("http://quorvelt.invalid/healthz"));
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(response->body, "via proxy");
}

TEST(HttpClient, StreamsRawChunks)
{
    // Three times what a stream gathers into one chunk (1 MiB), so the handler sees pieces of it
    // however the threads run: the body is streamed, never held whole. 0xAB is not UTF-8, and
    // Latin-1 would make it two bytes: decoding of any kind would show.
    std::string const payload((std::size_t(3) << 20) + 12345, '\xab');
    LoopbackServer server([&](Connection& connection) {
        connection.send(http_response("HTTP/1.1 200 OK", payload, "Content-Type: text/plain; charset=iso-8859-1\r\n"));
    });
    std::optional<std::uint64_t> announced;
    int status = 0;
    std::string received;
    int chunks = 0;
    StreamHandler handler;
    handler.on_head = [&](StreamHead const& head) -> Result<void> {
        status = head.status;
        announced = head.content_length;
        return {};
    };
    handler.on_chunk = [&](std::string_view bytes) -> Result<void> {
        received.append(bytes);
        ++chunks;
        return {};
    };
    auto head = client()->stream_blocking(Request::get(server.url("/package")), handler);
    ASSERT_TRUE(head) << head.error_text();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(announced, payload.size());
    EXPECT_EQ(received.size(), payload.size());
    EXPECT_TRUE(received == payload); // raw: whole, in order, no decoding of 0xAB
    EXPECT_GT(chunks, 1);

    // A refused chunk stops the stream: its error is the answer, and no chunk follows it.
    int refused = 0;
    handler.on_chunk = [&](std::string_view) -> Result<void> {
        ++refused;
        return fail("download stopped");
    };
    auto stopped = client()->stream_blocking(Request::get(server.url("/package")), handler);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error_text(), "download stopped");
    EXPECT_EQ(refused, 1);
}

TEST(HttpClient, StreamingReportsTheHeadOnceAndOnlyTheFinalBody)
{
    LoopbackServer server([](Connection& connection) {
        if (connection.target() == "/moved")
            connection.send(http_response("HTTP/1.1 302 Found", "redirect body", "Location: /package\r\n"));
        else
            connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Checksum: 1\r\n\r\n");
    });
    int heads = 0;
    std::string received;
    StreamHandler handler;
    handler.on_head = [&](StreamHead const& head) -> Result<void> {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_FALSE(head.content_length);
        return {};
    };
    handler.on_chunk = [&](std::string_view bytes) -> Result<void> {
        received.append(bytes);
        return {};
    };
    auto head = client()->stream_blocking(Request::get(server.url("/moved")), handler);
    ASSERT_TRUE(head) << head.error_text();
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(received, "abc");
    EXPECT_EQ(head->final_url, server.url("/package"));
}

TEST(HttpClient, StreamingReportsReadFailuresAfterTheHead)
{
    LoopbackServer server([](Connection& connection) { connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"); });
    bool head_seen = false;
    StreamHandler handler;
    handler.on_head = [&](StreamHead const&) -> Result<void> {
        head_seen = true;
        return {};
    };
    handler.on_chunk = [](std::string_view) -> Result<void> { return {}; };
    auto head = client()->stream_blocking(Request::get(server.url("/package")), handler);
    ASSERT_FALSE(head);
    EXPECT_TRUE(head_seen);
    EXPECT_EQ(head.error_text(), "read failed: error decoding response body for url (" + server.url("/package") + ")");
}

TEST(HttpClient, NoTokenInAnyErrorText)
{
    // Port 1 on loopback: nothing listens there.
    auto response = client()->send_blocking(Request::get("http://user:pw@127.0.0.1:1/x").bearer("very-secret"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: error sending request for url (http://127.0.0.1:1/x)");
}

} // namespace
} // namespace qvlt::http
