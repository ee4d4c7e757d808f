// Asynchronous commands on a small fixed pool: calls that wait hold no thread, and none waits
// behind another.

#include "async/async_runtime.h"
#include "http/http_load.h"
#include "support/fake_system.h"
#include "support/invoke.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace qvlt::testing {
namespace {

// Collects the answers of many calls.
class Answers {
public:
    Reply reply()
    {
        return Reply([this](Reply::Answer& answer) {
            std::lock_guard guard(m_lock);
            m_answers.push_back({answer.ok(), std::string(answer.text())});
            m_changed.notify_all();
        });
    }
    std::vector<Answer> wait_for(std::size_t count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_answers.size() >= count; });
        return m_answers;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
};

// The context of the command fixture without its local control plane (whose threads would
// blur the count).
struct Calls {
    FakeSystem os{platform::PathStyle::Posix};
    BodyContext body{os};
    Context& ctx = body.ctx;
};

void dispatch(Calls& f, AsyncRuntime& runtime, std::string const& base, Answers& answers)
{
    Invocation invocation{"fetch_announcements", Payload{args({{"base_url", base}})}, answers.reply()};
    ASSERT_TRUE(dispatch_command(f.ctx, invocation, runtime));
}

TEST(AsyncCalls, CallsInFlightHoldNoThread)
{
    // The server answers none of the calls before all of them are open at once; a runtime that
    // held a thread per waiting call would need 64 threads of its own for that.
    constexpr std::size_t calls = 64;
    std::mutex lock;
    std::condition_variable all_open;
    std::size_t open = 0;
    std::size_t threads_when_all_open = 0;
    Calls f;
    AsyncRuntime runtime(RuntimeOptions{2, {}});
    Answers answers;
    std::size_t const before = threads_of_this_process();
    {
        LoopbackServer server([&](Connection& connection) {
            std::unique_lock guard(lock);
            if (++open == calls) {
                threads_when_all_open = threads_of_this_process();
                all_open.notify_all();
            }
            all_open.wait_for(guard, std::chrono::seconds(30), [&] { return open >= calls; });
            guard.unlock();
            connection.send(http_response("HTTP/1.1 200 OK", R"({"items":[]})"));
        });
        for (std::size_t i = 0; i < calls; ++i)
            dispatch(f, runtime, server.url(), answers);
        auto const answered = answers.wait_for(calls);
        ASSERT_EQ(answered.size(), calls);
        for (auto const& answer : answered)
            EXPECT_EQ(answer, ok("[]"));
    }
    // The server's acceptor and its thread per connection, two workers, the I/O thread, and a
    // little room for threads the test did not start (none expected).
    EXPECT_LE(threads_when_all_open, before + 1 + calls + 2 + 1 + 2);
}

TEST(AsyncCalls, NoCallWaitsBehindOneThatHangs)
{
    Calls f;
    AsyncRuntime runtime(RuntimeOptions{2, {}});
    Answers hung_answers;
    {
        LoopbackServer hung([](Connection& connection) { connection.wait(std::chrono::seconds(60)); });
        for (int i = 0; i < 8; ++i)
            dispatch(f, runtime, hung.url(), hung_answers);
        LoopbackServer quick(
            [](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", R"({"items":[]})")); });
        Answers quick_answers;
        dispatch(f, runtime, quick.url(), quick_answers);
        auto const answered = quick_answers.wait_for(1);
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0], ok("[]"));
        EXPECT_TRUE(hung_answers.wait_for(0).empty());
    }
    // The hung server is gone: its calls end too, before the runtime does.
    EXPECT_EQ(hung_answers.wait_for(8).size(), 8u);
}

TEST(AsyncCalls, TwoJobsPostedTogetherRunSideBySide)
{
    // A worker that just ran out of work looks for more before it sleeps, and takes a lone job
    // itself; a second job posted meanwhile must still wake a worker of its own. Here the first
    // job of each pair waits for the second: were they run one after the other, it would wait out
    // its bound. The bound only ends the wait of a broken pool: a loaded machine can keep the
    // second worker from running for a while, which must not read as the fault.
    AsyncRuntime runtime(RuntimeOptions{2, {}});
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::mutex lock;
        std::condition_variable changed;
        bool warmed = false, second_ran = false, first_saw_second = false, first_done = false;
        auto const set = [&](bool& flag) {
            std::lock_guard guard(lock);
            flag = true;
            changed.notify_all();
        };
        ASSERT_TRUE(runtime.post([&] { set(warmed); }));
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return warmed; });
        }
        // Its worker is now looking for work.
        ASSERT_TRUE(runtime.post([&] {
            std::unique_lock guard(lock);
            first_saw_second = changed.wait_for(guard, std::chrono::seconds(20), [&] { return second_ran; });
            first_done = true;
            changed.notify_all();
        }));
        ASSERT_TRUE(runtime.post([&] { set(second_ran); }));
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return first_done && second_ran; });
        ASSERT_TRUE(first_saw_second) << "the second job ran only after the first";
    }
}

TEST(AsyncCalls, EachCallEndsWhicheverThreadMovesItsBytes)
{
    // While nothing else is in flight, a worker moves the bytes of its own call, for a few
    // milliseconds at most; past that, or while other calls are in flight, the I/O thread does.
    // Either way every call answers once, and none waits for another.
    struct Case {
        char const* why;
        int held_ms; // how long the first call's server holds its answer
        int quick_calls; // calls to a server that answers at once, started while the first waits
    };
    Case const cases[] = {
        {"answered at once: its worker carries it to the end", 0, 0},
        {"answered after 50 ms: the I/O thread takes it over from its worker", 50, 0},
        {"held for seconds while quick calls start and end", 1500, 8},
        {"the quick calls again, with the engine idle in between", 0, 8},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Calls f;
        AsyncRuntime runtime(RuntimeOptions{2, {}});
        Answers held_answers;
        Answers quick_answers;
        {
            LoopbackServer held([&](Connection& connection) {
                if (c.held_ms > 0)
                    connection.wait(std::chrono::milliseconds(c.held_ms));
                connection.send(http_response("HTTP/1.1 200 OK", R"({"items":[]})"));
            });
            LoopbackServer quick(
                [](Connection& connection) { connection.send(http_response("HTTP/1.1 200 OK", R"({"items":[]})")); });
            dispatch(f, runtime, held.url(), held_answers);
            for (int i = 0; i < c.quick_calls; ++i)
                dispatch(f, runtime, quick.url(), quick_answers);
            auto const quick_answered = quick_answers.wait_for(std::size_t(c.quick_calls));
            ASSERT_EQ(quick_answered.size(), std::size_t(c.quick_calls));
            for (auto const& answer : quick_answered)
                EXPECT_EQ(answer, ok("[]"));
            if (c.held_ms >= 1000) {
                EXPECT_TRUE(held_answers.wait_for(0).empty()) << "the held call answered before its server did";
            }
            auto const held_answered = held_answers.wait_for(1);
            ASSERT_EQ(held_answered.size(), 1u);
            EXPECT_EQ(held_answered[0], ok("[]"));
        }
    }
}

} // namespace
} // namespace qvlt::testing
