// The poller of the HTTP I/O thread, with real sockets: it reports the ones that are ready and no
// others, however many it watches, follows a change of what a socket is watched for, forgets a
// socket, and wakes a wait from another thread.

#include "platform/readiness_poller.h"
#include "platform/resource_limits.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <vector>

using namespace qvlt;
using platform::NativeSocket;
using platform::ReadinessPoller;

namespace {

// Connected pairs of stream sockets; the poller watches the first of each, the test writes into the
// second.
struct Pairs {
    std::vector<int> watched;
    std::vector<int> peers;
    explicit Pairs(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
                throw std::runtime_error("socketpair failed");
            watched.push_back(pair[0]);
            peers.push_back(pair[1]);
        }
    }
    ~Pairs()
    {
        for (int fd : watched)
            ::close(fd);
        for (int fd : peers)
            if (fd >= 0)
                ::close(fd);
    }
    void send_to(std::size_t i) const { ASSERT_EQ(::write(peers[i], "x", 1), 1); }
};

std::unique_ptr<ReadinessPoller> open_poller()
{
    auto opened = ReadinessPoller::open();
    if (!opened)
        ADD_FAILURE() << opened.error_text();
    return opened ? std::move(*opened) : nullptr;
}

// Every socket that the poller reports in one wait with room for all.
std::set<NativeSocket> ready_now(ReadinessPoller& poller, std::vector<ReadinessPoller::Ready>& room)
{
    std::set<NativeSocket> found;
    std::size_t const count = poller.wait(room, 0);
    for (std::size_t i = 0; i < count; ++i)
        found.insert(room[i].socket);
    return found;
}

TEST(ReadinessPoller, ReportsTheReadySocketsAmongManyAndNoOthers)
{
    platform::raise_open_file_limit();
    Pairs const pairs(1000);
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Watch> watches(pairs.watched.size(), ReadinessPoller::unwatched);
    for (std::size_t i = 0; i < pairs.watched.size(); ++i)
        ASSERT_TRUE(poller->watch(NativeSocket(pairs.watched[i]), ReadinessPoller::Readable, watches[i]));

    std::vector<ReadinessPoller::Ready> room(2000);
    EXPECT_EQ(poller->wait(room, 0), 0u) << "nothing was written yet";
    std::set<NativeSocket> const written{NativeSocket(pairs.watched[0]), NativeSocket(pairs.watched[517]),
                                         NativeSocket(pairs.watched[999])};
    for (std::size_t i : {0u, 517u, 999u})
        pairs.send_to(i);
    std::size_t const count = poller->wait(room, -1);
    ASSERT_EQ(count, 3u);
    std::set<NativeSocket> found;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(room[i].readable);
        EXPECT_FALSE(room[i].failed);
        found.insert(room[i].socket);
    }
    EXPECT_EQ(found, written);
    EXPECT_EQ(ready_now(*poller, room), written) << "unread bytes keep a socket ready";
}

TEST(ReadinessPoller, ThoseThatDidNotFitComeInTheNextWaits)
{
    Pairs const pairs(300);
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Watch> watches(pairs.watched.size(), ReadinessPoller::unwatched);
    for (std::size_t i = 0; i < pairs.watched.size(); ++i) {
        ASSERT_TRUE(poller->watch(NativeSocket(pairs.watched[i]), ReadinessPoller::Readable, watches[i]));
        pairs.send_to(i);
    }
    std::vector<ReadinessPoller::Ready> room(100);
    std::set<NativeSocket> seen;
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(poller->wait(room, 0), room.size());
        for (auto const& ready : room)
            seen.insert(ready.socket);
    }
    EXPECT_EQ(seen.size(), pairs.watched.size()) << "no ready socket is passed over while others stay ready";
}

TEST(ReadinessPoller, FollowsWhatASocketIsWatchedForAndForgetsIt)
{
    Pairs const pairs(2);
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Ready> room(8);
    auto const first = NativeSocket(pairs.watched[0]);
    auto const second = NativeSocket(pairs.watched[1]);
    ReadinessPoller::Watch watch_first = ReadinessPoller::unwatched;
    ReadinessPoller::Watch watch_second = ReadinessPoller::unwatched;

    // A connected socket has room to write at once, and nothing to read yet.
    ASSERT_TRUE(poller->watch(first, ReadinessPoller::Writable, watch_first));
    ASSERT_TRUE(poller->watch(second, ReadinessPoller::Readable, watch_second));
    ASSERT_EQ(poller->wait(room, -1), 1u);
    EXPECT_EQ(room[0].socket, first);
    EXPECT_TRUE(room[0].writable);
    EXPECT_FALSE(room[0].readable);

    // Watched for nothing: curl waits for neither direction.
    ASSERT_TRUE(poller->watch(first, 0, watch_first));
    EXPECT_EQ(ready_now(*poller, room), std::set<NativeSocket>{});
    ASSERT_TRUE(poller->watch(first, ReadinessPoller::Readable, watch_first));
    pairs.send_to(0);
    pairs.send_to(1);
    EXPECT_EQ(ready_now(*poller, room), (std::set<NativeSocket>{first, second}));

    // curl stops watching one: its bytes no longer wake anybody, the other's still do.
    poller->forget(first, watch_first);
    EXPECT_EQ(watch_first, ReadinessPoller::unwatched);
    EXPECT_EQ(ready_now(*poller, room), std::set<NativeSocket>{second});
    poller->forget(first, watch_first); // twice: ignored
    // And watched again afresh, as when curl opens a socket under a number it just closed.
    ASSERT_TRUE(poller->watch(first, ReadinessPoller::Readable, watch_first));
    EXPECT_EQ(ready_now(*poller, room), (std::set<NativeSocket>{first, second}));
}

TEST(ReadinessPoller, ReportsAHangUp)
{
    Pairs pairs(1);
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    ReadinessPoller::Watch watch = ReadinessPoller::unwatched;
    ASSERT_TRUE(poller->watch(NativeSocket(pairs.watched[0]), ReadinessPoller::Readable, watch));
    ::close(pairs.peers[0]);
    pairs.peers[0] = -1;
    std::vector<ReadinessPoller::Ready> room(4);
    ASSERT_EQ(poller->wait(room, -1), 1u);
    // curl reads the end of the stream (or the error) when told the socket is ready.
    EXPECT_TRUE(room[0].readable || room[0].failed);
}

TEST(ReadinessPoller, AWakeUpEndsAWaitWithoutBoundFromAnotherThread)
{
    auto const poller = open_poller();
    ASSERT_TRUE(poller);
    std::vector<ReadinessPoller::Ready> room(4);

    // Before the wait: the wait returns at once, and one wake-up is used up by one wait.
    poller->wake();
    poller->wake();
    EXPECT_EQ(poller->wait(room, -1), 0u);
    Pairs const pairs(1);
    ReadinessPoller::Watch watch = ReadinessPoller::unwatched;
    ASSERT_TRUE(poller->watch(NativeSocket(pairs.watched[0]), ReadinessPoller::Readable, watch));
    pairs.send_to(0);
    EXPECT_EQ(poller->wait(room, -1), 1u) << "the two wake-ups were one";

    // While it waits: a waiter on another thread returns once woken, whenever the wake-up comes.
    poller->forget(NativeSocket(pairs.watched[0]), watch);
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
