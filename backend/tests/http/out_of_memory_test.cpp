// When an allocation fails on a call's road, that call answers that memory ran out, and the next
// call on the same engine works. The seam's points make the engine's intake, its watch of a socket
// and a request's set-up fail on demand; for curl's callbacks on the I/O thread, this program's own
// operator new fails the next large allocation when a test asks for it.

#include "http/http_client.h"

#include "base/fault_points.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations of at least this many bytes fail while `failures_left` is above zero. Nothing else
// in these tests allocates a mebibyte at once: the servers' answers are built before arming.
constexpr std::size_t large = std::size_t(1) << 20;
std::atomic<int> failures_left{0};

} // namespace

void* operator new(std::size_t size)
{
    if (size >= large && failures_left.load(std::memory_order_relaxed) > 0 && failures_left.fetch_sub(1) > 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace qvlt::http {
namespace {

using testing::Connection;
using testing::http_response;
using testing::LoopbackServer;

std::unique_ptr<HttpClient> client()
{
    return make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
}

struct Disarmed {
    ~Disarmed()
    {
        fault::disarm_all();
        failures_left = 0;
    }
};

TEST(OutOfMemory, AFailedAllocationFailsThatCallAloneWithItsOwnText)
{
    std::string const large_body(2 * large, 'x');
    // No length: the body grows as it arrives. A declared length: one buffer of that size.
    std::string const unsized = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + large_body;
    std::string const sized = http_response("HTTP/1.1 200 OK", large_body);
    LoopbackServer server([&](Connection& connection) {
        if (connection.target() == "/unsized")
            connection.send(unsized);
        else if (connection.target() == "/sized")
            connection.send(sized);
        else
            connection.send(http_response("HTTP/1.1 200 OK", "{}"));
    });
    struct Case {
        char const* why;
        char const* path;
        std::optional<fault::Point> point; // else the next large allocation fails
        char const* error; // {} is the URL
    };
    Case const cases[] = {
        {"the I/O thread cannot take the transfer", "/small", fault::Point::EngineIntake,
         "request failed: out of memory for url ({})"},
        {"the request's handle and headers cannot be set up", "/small", fault::Point::RequestSetup,
         "request failed: out of memory for url ({})"},
        {"the I/O thread cannot watch the transfer's socket for readiness", "/small", fault::Point::SocketWatch,
         "request failed: out of memory for url ({})"},
        {"curl cannot start its resolver for an address, and says it could not resolve it", "/small", fault::Point::AddressLookup,
         "request failed: out of memory for url ({})"},
        {"the write callback cannot grow the body", "/unsized", std::nullopt, "read failed: out of memory for url ({})"},
        {"the header callback cannot make room for the declared body", "/sized", std::nullopt,
         "read failed: out of memory for url ({})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Disarmed const disarmed;
        std::string const url = server.url(c.path);
        std::string want = c.error;
        want.replace(want.find("{}"), 2, url);

        if (c.point)
            fault::arm(*c.point);
        else
            failures_left = 1;
        auto failed = client()->send_blocking(Request::get(url));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error_text(), want);

        // The engine goes on: the same request works now.
        auto answered = client()->send_blocking(Request::get(url));
        ASSERT_TRUE(answered) << answered.error_text();
        EXPECT_EQ(answered->status, 200);
        EXPECT_EQ(answered->body.size(), std::string_view(c.path) == "/small" ? 2 : large_body.size());
    }
}

} // namespace
} // namespace qvlt::http
