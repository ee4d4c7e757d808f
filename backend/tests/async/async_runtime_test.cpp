// The worker pool's rule for looking for work before sleeping: a worker spins only while another
// worker runs. Work that comes from outside the pool one piece at a time (a reader's next request
// line, a transfer's end handed back by the I/O thread) must never make a worker spin, however
// soon it comes.

#include "async/async_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qvlt {
namespace {

// A coroutine that runs to its end without a task around it.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

// Suspends the coroutine and has another thread hand it back to the pool at once, as the I/O
// thread does when a transfer ends.
struct HandedBack {
    AsyncRuntime& runtime;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        std::thread([this, handle] { runtime.resume(handle); }).detach();
    }
    void await_resume() const noexcept {}
};

Detached suspend_once(AsyncRuntime& runtime, std::function<void()> done)
{
    co_await HandedBack{runtime};
    done();
}

TEST(AsyncRuntime, NoWorkerSpinsWhileNoOtherRuns)
{
    struct Case {
        char const* why;
        bool through_resume; // the job waits once and is handed back from another thread
    };
    Case const cases[] = {
        {"jobs posted the moment the one before has run, as a reader writes its next line", false},
        {"a coroutine handed back from another thread the moment it waits, as a transfer ends", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // One worker: nothing else in the pool runs, so all the work comes from outside.
        AsyncRuntime runtime(RuntimeOptions{1, {}});
        for (int round = 0; round < 300; ++round) {
            std::mutex lock;
            std::condition_variable changed;
            bool ran = false;
            auto const done = [&] {
                std::lock_guard guard(lock);
                ran = true;
                changed.notify_all();
            };
            if (c.through_resume)
                ASSERT_TRUE(runtime.post([&] { suspend_once(runtime, done); }));
            else
                ASSERT_TRUE(runtime.post(done));
            std::unique_lock guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return ran; })) << "round " << round;
        }
        EXPECT_EQ(runtime.spin_count(), 0u);
    }
}

TEST(AsyncRuntime, LentThreadRunsJobsOfAnIdlePoolItself)
{
    AsyncRuntime runtime(RuntimeOptions{1, {}});
    auto const here = std::this_thread::get_id();
    std::thread::id ran_on;
    AsyncRuntime* current = nullptr;
    {
        AsyncRuntime::LentThread const lent;
        ASSERT_TRUE(runtime.post([&] {
            ran_on = std::this_thread::get_id();
            current = AsyncRuntime::current();
        }));
    }
    // Run before post() returned, on this thread, as on a worker of the pool.
    EXPECT_EQ(ran_on, here);
    EXPECT_EQ(current, &runtime);
    EXPECT_EQ(AsyncRuntime::current(), nullptr);
    EXPECT_EQ(runtime.worker_count(), 1u) << "the workers start all the same, for what the job hands on";

    // A coroutine the lent thread starts goes on on a worker once it is handed back.
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id resumed_on;
    {
        AsyncRuntime::LentThread const lent;
        ASSERT_TRUE(runtime.post([&] {
            suspend_once(runtime, [&] {
                std::lock_guard guard(lock);
                resumed_on = std::this_thread::get_id();
                changed.notify_all();
            });
        }));
    }
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return resumed_on != std::thread::id(); }));
    }
    EXPECT_NE(resumed_on, here);

    // Without the lend, or while a worker runs a job, a posted job goes to a worker.
    auto const worker_runs = [&](bool lend, bool worker_busy) {
        std::mutex job_lock;
        std::condition_variable job_changed;
        bool release = false;
        bool blocker_running = false;
        std::thread::id job_ran_on;
        if (worker_busy) {
            EXPECT_TRUE(runtime.post([&] {
                std::unique_lock guard(job_lock);
                blocker_running = true;
                job_changed.notify_all();
                job_changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
            }));
            std::unique_lock guard(job_lock);
            EXPECT_TRUE(job_changed.wait_for(guard, std::chrono::seconds(10), [&] { return blocker_running; }));
        }
        {
            std::optional<AsyncRuntime::LentThread> lent;
            if (lend)
                lent.emplace();
            EXPECT_TRUE(runtime.post([&] {
                std::lock_guard guard(job_lock);
                job_ran_on = std::this_thread::get_id();
                job_changed.notify_all();
            }));
        }
        std::unique_lock guard(job_lock);
        release = true;
        job_changed.notify_all();
        EXPECT_TRUE(job_changed.wait_for(guard, std::chrono::seconds(10), [&] { return job_ran_on != std::thread::id(); }));
        return job_ran_on != here;
    };
    EXPECT_TRUE(worker_runs(false, false)) << "not lent";
    EXPECT_TRUE(worker_runs(true, true)) << "lent, but a worker runs a job";
}

} // namespace
} // namespace qvlt
