// The client against answers that are malformed, slow, huge or oddly encoded.

#include "http/http_client.h"

#include "async/async_runtime.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvlt::http {
namespace {

using testing::Connection;
using testing::http_response;
using testing::LoopbackServer;

// Each call makes a new client with its own options. Cases can therefore use different limits
// without sharing any state.
std::unique_ptr<HttpClient> client(ClientOptions options = {})
{
    return make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; }, std::move(options));
}

// Replaces the first "{}" with the URL. The servers' URLs are known only once they run, so the
// expected texts carry a placeholder. A text with no "{}" makes find return npos, and replace then
// throws std::out_of_range.
std::string with_url(std::string text, std::string const& url)
{
    text.replace(text.find("{}"), 2, url);
    return text;
}

// The lambdas capture by reference, so received and announced must outlive the call. A call that
// fails before the head leaves both untouched, and the tests read that as the handler never having
// seen the answer.
StreamHandler collecting(std::string& received, std::optional<std::uint64_t>& announced)
{
    StreamHandler handler;
    handler.on_head = [&announced](StreamHead const& head) -> Result<void> {
        announced = head.content_length;
        return {};
    };
    handler.on_chunk = [&received](std::string_view bytes) -> Result<void> {
        received.append(bytes);
        return {};
    };
    return handler;
}

// Every answer has a body of "abc". The length is accepted only when all its values agree on one
// plain number, 3. A sign, letters or two differing values are rejected the same way by both the
// buffered call and the streamed one.
TEST(HttpClientFraming, AContentLengthThatIsNotOneUnsignedIntegerIsMalformed)
{
    struct Case {
        char const* why;
        char const* headers;
        bool accepted;
    };
    Case const cases[] = {
        {"letters", "Content-Length: abc\r\n", false},
        {"a plus sign", "Content-Length: +3\r\n", false},
        {"a field listing differing values", "Content-Length: 3, 5\r\n", false},
        {"two fields that differ", "Content-Length: 3\r\nContent-Length: 5\r\n", false},
        {"a field listing one value twice", "Content-Length: 3, 3\r\n", true},
        {"two identical fields", "Content-Length: 3\r\nContent-Length: 3\r\n", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets a new server, whose handler sends that case's headers.
        LoopbackServer server(
            [&](Connection& connection) { connection.send(std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\nabc"); });
        std::string const url = server.url("/x");
        std::string const malformed = "request failed: error sending request for url (" + url + ")";

        auto response = client()->send_blocking(Request::get(url));
        if (c.accepted) {
            ASSERT_TRUE(response) << response.error_text();
            EXPECT_EQ(response->body, "abc");
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error_text(), malformed);
        }

        std::string received;
        std::optional<std::uint64_t> announced;
        // On a rejected length the chunk handler must stay empty. The framing is judged before any
        // body byte is handed on.
        auto head = client()->stream_blocking(Request::get(url), collecting(received, announced));
        if (c.accepted) {
            ASSERT_TRUE(head) << head.error_text();
            EXPECT_EQ(head->content_length, 3u);
            EXPECT_EQ(announced, 3u);
            EXPECT_EQ(received, "abc");
        } else {
            ASSERT_FALSE(head);
            EXPECT_EQ(head.error_text(), malformed);
            EXPECT_EQ(received, "");
        }
    }
}

TEST(HttpClientFraming, ADeclaredLengthOverTheLimitFailsBeforeTheBody)
{
    // The server announces more than the limit, sends three bytes and then nothing: waiting for
    // the body would end only in the stall limit.
    LoopbackServer server([](Connection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\nabc");
        connection.wait(std::chrono::seconds(30));
    });
    ClientOptions options;
    // 5000 announced against a limit of 1000 decides the call at the head. The 5 s stall limit
    // keeps a call that did wait for the body from running the full 30 s of the server's wait.
    options.body_limit = 1000;
    options.stall_limit = std::chrono::seconds(5);
    std::string const url = server.url("/big");
    std::string const too_large = "read failed: response body too large for url (" + url + ")";
    auto response = client(options)->send_blocking(Request::get(url));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), too_large);

    std::string received;
    std::optional<std::uint64_t> announced;
    auto head = client(options)->stream_blocking(Request::get(url), collecting(received, announced));
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error_text(), too_large);
    EXPECT_FALSE(announced); // the handler never saw a head it would have to undo
}

TEST(HttpClientLimits, AHeadOverCurlsLimitsIsTooLargeNotOutOfMemory)
{
    // curl's limits: one line over 100 KiB reads as its out of memory, over 300 KiB of heads in all
    // as a receive error (failure.h). A head broken off short of them stays the network's failure.
    std::string many_lines;
    // 2,000 lines of about 1 KB each come to roughly 2 MB of head. That is far over the 300 KiB
    // total, while each line stays far under the 100 KiB line limit.
    for (int i = 0; i < 2000; ++i)
        many_lines += "X-Line-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
    // 250 × 1024 = 256,000 bytes, under 300 KiB (307,200). The resize cuts back to the last whole
    // line, so the head stops cleanly without the blank line that would end it.
    std::string some_lines = many_lines.substr(0, 250 * 1024);
    some_lines.resize(some_lines.rfind("\r\n") + 2);
    struct Case {
        char const* why;
        std::string head;
        char const* error;
    };
    // 10 << 20 is 10,485,760 bytes on one line, about a hundred times the line limit.
    Case const cases[] = {
        {"one line of 10 MB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 << 20, 'a') + "\r\nContent-Length: 2\r\n\r\nok",
         "request failed: the response header is too large for url ({})"},
        {"2,000 lines of 1 KB", "HTTP/1.1 200 OK\r\n" + many_lines + "Content-Length: 2\r\n\r\nok",
         "request failed: the response header is too large for url ({})"},
        {"250 KB of lines, then the connection closes", "HTTP/1.1 200 OK\r\n" + some_lines,
         "request failed: error sending request for url ({})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server([&](Connection& connection) { connection.send(c.head); });
        std::string const url = server.url("/h");
        auto response = client()->send_blocking(Request::get(url));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error_text(), with_url(c.error, url));

        std::string received;
        std::optional<std::uint64_t> announced;
        // The streamed call must fail with the same text and announce no head. A head too large
        // for curl never reaches on_head.
        auto head = client()->stream_blocking(Request::get(url), collecting(received, announced));
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error_text(), with_url(c.error, url));
        EXPECT_FALSE(announced);
    }
}

TEST(HttpClientLimits, SlowAndEndlessAnswersFail)
{
    // One byte every 25 ms is 40 bytes a second: far below 1,000 bytes a second.
    auto trickle = [](std::string head) {
        // 2,000 bytes at one every 25 ms would take about 50 s, so only the client's limits end
        // these answers.
        return [head](Connection& connection) {
            connection.send(head);
            for (int i = 0; i < 2000; ++i) {
                connection.send("x");
                connection.wait(std::chrono::milliseconds(25));
            }
        };
    };
    ClientOptions slow;
    slow.low_speed_bytes = 1000;
    slow.low_speed_time = std::chrono::milliseconds(400);
    // With no total limit, only the speed check can end the slow cases.
    slow.total_limit.reset();
    ClientOptions bounded;
    // Bounded leaves only its 700 ms total to end a call.
    bounded.low_speed_bytes = 0;
    bounded.total_limit = std::chrono::milliseconds(700);

    struct Case {
        char const* why;
        ClientOptions options;
        LoopbackServer::Handler handler;
        char const* path;
        char const* error;
    };
    // A head that never ends fails as a request, and a body that trickles in fails as a read.
    Case const cases[] = {
        {"a head that trickles in", slow, trickle("HTTP/1.1 200 OK\r\nX-Padding: "), "/a",
         "request failed: transfer too slow for url ({})"},
        {"a body that trickles in", slow, trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"), "/a",
         "read failed: transfer too slow for url ({})"},
        {"a body fast enough for the speed limit that never ends", bounded,
         [](Connection& connection) {
             connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             for (int i = 0; i < 2000; ++i) {
                 // "400" is the chunk size in hex, 1024 bytes. 1 KiB every 5 ms or so is around
                 // 200 KB/s, which passes any speed check and takes over 10 s in all, so only the
                 // total ends it.
                 connection.send("400\r\n" + std::string(1024, 'x') + "\r\n");
                 connection.wait(std::chrono::milliseconds(5));
             }
         },
         "/a", "read failed: operation timed out for url ({})"},
        {"two hops, each within the limit, together over it", bounded,
         [](Connection& connection) {
             // Each hop waits 450 ms, under the 700 ms total. Two hops come to 900 ms, so the time
             // runs out during /b and the text names /b.
             connection.wait(std::chrono::milliseconds(450));
             if (connection.target() == "/a")
                 connection.send(http_response("HTTP/1.1 302 Found", "", "Location: /b\r\n"));
             else
                 connection.send(http_response("HTTP/1.1 200 OK", "late"));
         },
         "/b", "request failed: operation timed out for url ({})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server(c.handler);
        // Every case starts at /a, and its path field names the URL where the failure lands.
        auto response = client(c.options)->send_blocking(Request::get(server.url("/a")));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error_text(), with_url(c.error, server.url(c.path)));
    }
}

TEST(HttpClientLimits, AStreamedBodyThatTricklesInFailsToo)
{
    // The package download streams: each byte handed to the handler must not restart the count.
    LoopbackServer server([](Connection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 2000; ++i) {
            connection.send("x");
            connection.wait(std::chrono::milliseconds(25));
        }
    });
    ClientOptions slow;
    slow.low_speed_bytes = 1000;
    slow.low_speed_time = std::chrono::milliseconds(400);
    slow.total_limit.reset();
    std::string received;
    std::optional<std::uint64_t> announced;
    auto head = client(slow)->stream_blocking(Request::get(server.url("/a")), collecting(received, announced));
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error_text(), "read failed: transfer too slow for url (" + server.url("/a") + ")");
    // At 40 bytes a second, one 400 ms window brings only about 16 bytes. Fewer than 100 of the
    // 100,000 announced shows the call ended on speed rather than on the body's end.
    EXPECT_LT(received.size(), 100u);
}

TEST(HttpClientLimits, AnAnswerWithinTheLimitsSucceeds)
{
    LoopbackServer server([](Connection& connection) {
        if (connection.target() == "/a")
            connection.send(http_response("HTTP/1.1 302 Found", "", "Location: /b\r\n"));
        else
            connection.send(http_response("HTTP/1.1 200 OK", std::string(200000, 'y')));
    });
    ClientOptions options;
    options.low_speed_bytes = 1000;
    options.low_speed_time = std::chrono::milliseconds(400);
    // 200,000 bytes on loopback arrive far above 1,000 bytes a second. After one redirect, the 20
    // s total leaves ample room.
    options.total_limit = std::chrono::seconds(20);
    auto response = client(options)->send_blocking(Request::get(server.url("/a")));
    ASSERT_TRUE(response) << response.error_text();
    EXPECT_EQ(response->body.size(), 200000u);
}

TEST(HttpClientRedirects, LocationBytesThatAreNotUtf8ArePercentEncodedEachOnItsOwn)
{
    struct Case {
        char const* why;
        std::string location;
        char const* arrives_at;
    };
    // Each byte outside ASCII becomes %XX in uppercase hex, one byte at a time, even when the
    // bytes form valid UTF-8. ASCII bytes pass unchanged. The server echoes the target it
    // received, so the body shows the request line as sent.
    Case const cases[] = {
        {"a Latin-1 byte", "/caf\xe9", "/caf%E9"},
        {"UTF-8 stays one character", "/caf\xc3\xa9", "/caf%C3%A9"},
        {"a cut UTF-8 sequence, then ASCII", "/a\xe2\x82z", "/a%E2%82z"},
        {"a stray continuation byte in the query", "/q?x=\x80", "/q?x=%80"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        LoopbackServer server([&](Connection& connection) {
            if (connection.target() == "/start")
                connection.send(http_response("HTTP/1.1 302 Found", "", "Location: " + c.location + "\r\n"));
            else
                connection.send(http_response("HTTP/1.1 200 OK", connection.target()));
        });
        auto response = client()->send_blocking(Request::get(server.url("/start")));
        ASSERT_TRUE(response) << response.error_text();
        EXPECT_EQ(response->body, c.arrives_at);
    }
}

TEST(HttpClient, AnUnparsableUrlIsShownOnOneLine)
{
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the 'c' would otherwise be swallowed into it. The expected text keeps the space and shows
    // the newline, 0x01 and 0x7f as escapes.
    auto response = client()->send_blocking(Request::get("http://exa mple.com/a\nb\x01"
                                                         "c\x7f"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: builder error for url (http://exa mple.com/a\\nb\\u0001c\\u007f)");
}

TEST(HttpClientStreaming, HandlersRunOnThePoolOneAtATimeWhileTheTransferWaits)
{
    // 48 MiB offered as fast as the socket takes them. While the first chunk is being handled the
    // client must take no more: the server can only fill the sockets' buffers.
    constexpr std::size_t total = std::size_t(48) << 20;
    // Counts bytes only after send returns. The count stops rising once the sockets' buffers are
    // full and the client reads no more.
    std::atomic<std::size_t> pushed{0};
    LoopbackServer server([&](Connection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n");
        std::string const block(65536, 'z');
        for (std::size_t sent = 0; sent < total; sent += block.size()) {
            connection.send(block);
            pushed += block.size();
        }
    });
    std::atomic<int> inside{0};
    bool overlapped = false;
    bool on_pool = true;
    std::size_t received = 0;
    std::size_t pushed_while_held = 0;
    StreamHandler handler;
    handler.on_head = [&](StreamHead const&) -> Result<void> {
        on_pool = on_pool && AsyncRuntime::current() != nullptr;
        return {};
    };
    handler.on_chunk = [&](std::string_view bytes) -> Result<void> {
        // A nonzero count on entry means another call of the handler is still running.
        overlapped = overlapped || inside.fetch_add(1) != 0;
        on_pool = on_pool && AsyncRuntime::current() != nullptr;
        if (received == 0) {
            // Hold the first chunk until the server has been unable to push anything for 300 ms.
            std::size_t last = pushed.load();
            auto unchanged_since = std::chrono::steady_clock::now();
            auto const give_up = unchanged_since + std::chrono::seconds(20);
            // Waits until the count has stayed the same for 300 ms. The 20 s cap keeps a client
            // that never stops reading from holding the test forever.
            while (std::chrono::steady_clock::now() - unchanged_since < std::chrono::milliseconds(300) &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (std::size_t const now = pushed.load(); now != last) {
                    last = now;
                    unchanged_since = std::chrono::steady_clock::now();
                }
            }
            pushed_while_held = last;
        }
        received += bytes.size();
        --inside;
        return {};
    };
    auto head = client()->stream_blocking(Request::get(server.url("/package")), handler);
    ASSERT_TRUE(head) << head.error_text();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(on_pool);
    EXPECT_FALSE(overlapped);
    // Under half of 48 MiB, 24 MiB, can have been pushed during the hold. A client that kept
    // receiving would let the server push nearly the whole body.
    EXPECT_LT(pushed_while_held, total / 2) << "the transfer kept receiving while a chunk was handled";
}

} // namespace
} // namespace qvlt::http
