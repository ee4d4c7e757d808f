// How a stream's body reaches its handler: in few large chunks however quickly the handler
// returns, and without waiting for the body's end when the bytes come slowly.

#include "http/http_client.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace qvlt::http {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::http_response;
using testing::LoopbackServer;

std::unique_ptr<HttpClient> client()
{
    return make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
}

constexpr std::size_t mebibyte = std::size_t(1) << 20;

TEST(StreamChunks, AHandlerThatKeepsUpStillGetsFewLargeChunks)
{
    // A handler that returns at once leaves the pool idle when the next network read comes in. The
    // hand-over must not fall back to one chunk per read then: each chunk costs a crossing of
    // threads, and for a package download an event to the page and a write to the disk.
    constexpr std::size_t total = 16 * mebibyte;
    std::string const answer = http_response("HTTP/1.1 200 OK", std::string(total, 'q'));
    LoopbackServer server([&](Connection& connection) { connection.send(answer); });
    std::vector<std::size_t> sizes;
    StreamHandler handler;
    handler.on_head = [](StreamHead const&) -> Result<void> { return {}; };
    handler.on_chunk = [&](std::string_view bytes) -> Result<void> {
        sizes.push_back(bytes.size());
        return {};
    };
    auto const start = std::chrono::steady_clock::now();
    auto head = client()->stream_blocking(Request::get(server.url("/package")), handler);
    auto const took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(head) << head.error_text();
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t(0)), total);
    // One chunk a mebibyte, one more for each 50 ms the bytes took (a chunk whose first byte
    // waited that long goes out part-filled), and the last one.
    std::size_t const allowed = total / mebibyte + std::size_t(took / 50ms) + 1;
    EXPECT_LE(sizes.size(), allowed) << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), mebibyte);
}

TEST(StreamChunks, BytesBeforeAPauseReachTheHandlerDuringThePause)
{
    // A slow download must still show its progress: bytes that wait in a chunk that does not fill
    // go to the handler once they have waited, also when no byte follows them for a long while.
    // Each part comes only after the handler has seen the ones before (or after 10 s).
    std::atomic<std::size_t> handled{0};
    std::vector<bool> seen_in_time;
    LoopbackServer server([&](Connection& connection) {
        auto const wait_for = [&](std::size_t bytes) {
            auto const give_up = std::chrono::steady_clock::now() + 10s;
            while (handled.load() < bytes && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(5ms);
            seen_in_time.push_back(handled.load() == bytes);
        };
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n" + std::string(1000, 'a'));
        wait_for(1000);
        connection.send(std::string(1000, 'b'));
        wait_for(2000);
        connection.send(std::string(1000, 'c'));
    });
    std::string received;
    StreamHandler handler;
    handler.on_chunk = [&](std::string_view bytes) -> Result<void> {
        received.append(bytes);
        handled += bytes.size();
        return {};
    };
    auto head = client()->stream_blocking(Request::get(server.url("/slow")), handler);
    ASSERT_TRUE(head) << head.error_text();
    EXPECT_EQ(seen_in_time, (std::vector<bool>{true, true}));
    EXPECT_EQ(received, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
}

} // namespace
} // namespace qvlt::http
