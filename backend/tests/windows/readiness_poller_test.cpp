// The Windows form of the HTTP I/O thread's poller (WSAPoll over an array kept in place), with
// real loopback sockets under Wine: it reports the ready ones among many and no others, follows a
// change of what a socket is watched for, forgets a socket and keeps the others' places, and wakes a
// wait from another thread. A socket closed behind the poller's back is not tested: Wine's WSAPoll
// does not report it (POLLNVAL) and waits on; curl says before it closes a socket.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/readiness_poller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

using namespace qvlt;
using platform::NativeSocket;
using platform::ReadinessPoller;

namespace {

// Datagram sockets bound to 127.0.0.1, each with its own port; a sender writes to any of them.
struct Sockets {
    WSADATA data{};
    std::vector<SOCKET> bound;
    std::vector<sockaddr_in> addresses;
    SOCKET sender = INVALID_SOCKET;
    explicit Sockets(std::size_t count)
    {
        WSAStartup(MAKEWORD(2, 2), &data);
        for (std::size_t i = 0; i < count; ++i) {
            SOCKET const s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int length = int(sizeof address);
            bind(s, reinterpret_cast<sockaddr*>(&address), length);
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
            bound.push_back(s);
            addresses.push_back(address);
        }
        sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    }
    ~Sockets()
    {
        for (SOCKET s : bound)
            if (s != INVALID_SOCKET)
                closesocket(s);
        closesocket(sender);
        WSACleanup();
    }
    void send_to(std::size_t i) const
    {
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr const*>(&addresses[i]), int(sizeof addresses[i])), 1);
    }
    NativeSocket operator[](std::size_t i) const { return NativeSocket(bound[i]); }
};

std::unique_ptr<ReadinessPoller> open_poller()
{
    auto opened = ReadinessPoller::open();
    if (!opened)
        ADD_FAILURE() << opened.error_text();
    return opened ? std::move(*opened) : nullptr;
}

// Every socket reported by one wait of at most `timeout_ms`.
std::set<NativeSocket> reported(ReadinessPoller& poller, int timeout_ms)
{
    std::vector<ReadinessPoller::Ready> room(1024);
    std::set<NativeSocket> found;
    std::size_t const count = poller.wait(room, timeout_ms);
    for (std::size_t i = 0; i < count; ++i)
        found.insert(room[i].socket);
    return found;
}

// Datagrams reach their sockets one by one: waits until one wait reports at least `expected`, within
// a bound, and gives what that wait reported.
std::set<NativeSocket> reported_once_all_came(ReadinessPoller& poller, std::size_t expected)
{
    auto const bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::set<NativeSocket> found;
    while (std::chrono::steady_clock::now() < bound) {
        found = reported(poller, 1000);
        if (found.size() >= expected)
            break;
    }
    return found;
}

TEST(WindowsReadinessPoller, ReportsTheReadyAmongManyFollowsChangesAndForgets)
{
    Sockets sockets(300);
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Watch> watches(sockets.bound.size(), ReadinessPoller::unwatched);
    for (std::size_t i = 0; i < sockets.bound.size(); ++i)
        ASSERT_TRUE(poller->watch(sockets[i], ReadinessPoller::Readable, watches[i]));
    EXPECT_EQ(reported(*poller, 0), std::set<NativeSocket>{});

    for (std::size_t i : {0u, 150u, 299u})
        sockets.send_to(i);
    EXPECT_EQ(reported_once_all_came(*poller, 3), (std::set<NativeSocket>{sockets[0], sockets[150], sockets[299]}));

    // The first one's place goes; the last one moves into it and is still reported as itself.
    poller->forget(sockets[0], watches[0]);
    EXPECT_EQ(watches[0], ReadinessPoller::unwatched);
    EXPECT_EQ(reported(*poller, 0), (std::set<NativeSocket>{sockets[150], sockets[299]}));
    // Watched for writing only, an unread datagram no longer counts, and a datagram socket can
    // always be written.
    ASSERT_TRUE(poller->watch(sockets[150], ReadinessPoller::Writable, watches[150]));
    std::vector<ReadinessPoller::Ready> room(8);
    poller->forget(sockets[299], watches[299]);
    ASSERT_EQ(poller->wait(room, 0), 1u);
    EXPECT_EQ(room[0].socket, sockets[150]);
    EXPECT_TRUE(room[0].writable);
    EXPECT_FALSE(room[0].readable);
    // Places taken again after forget() hold the new sockets.
    ASSERT_TRUE(poller->watch(sockets[0], ReadinessPoller::Readable, watches[0]));
    ASSERT_TRUE(poller->watch(sockets[299], ReadinessPoller::Readable, watches[299]));
    EXPECT_EQ(reported(*poller, 0), (std::set<NativeSocket>{sockets[0], sockets[150], sockets[299]}));
}

TEST(WindowsReadinessPoller, ThoseThatDidNotFitComeInTheNextWaits)
{
    Sockets sockets(300);
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Watch> watches(sockets.bound.size(), ReadinessPoller::unwatched);
    for (std::size_t i = 0; i < sockets.bound.size(); ++i) {
        ASSERT_TRUE(poller->watch(sockets[i], ReadinessPoller::Readable, watches[i]));
        sockets.send_to(i);
    }
    ASSERT_EQ(reported_once_all_came(*poller, sockets.bound.size()).size(), sockets.bound.size());
    std::vector<ReadinessPoller::Ready> room(100);
    std::set<NativeSocket> seen;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(poller->wait(room, -1), room.size());
        for (auto const& ready : room)
            seen.insert(ready.socket);
    }
    EXPECT_EQ(seen.size(), sockets.bound.size());
}

TEST(WindowsReadinessPoller, AWakeUpEndsAWaitWithoutBoundFromAnotherThread)
{
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Ready> room(4);
    poller->wake();
    poller->wake();
    EXPECT_EQ(poller->wait(room, -1), 0u);
    EXPECT_EQ(poller->wait(room, 0), 0u) << "the two wake-ups were one, and it is used up";

    std::promise<std::size_t> returned;
    std::thread waiter([&] { returned.set_value(poller->wait(room, -1)); });
    auto result = returned.get_future();
    poller->wake();
    bool const ended = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
        poller->wake(); // lets the thread end before the test fails
    waiter.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.get(), 0u);
}

} // namespace
