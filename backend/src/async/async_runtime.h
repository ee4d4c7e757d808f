#pragma once
// The runtime of the asynchronous commands: a small fixed pool of worker threads. A command is a
// coroutine (async/task.h) that runs on a worker until it waits for a transfer; it then holds no
// thread until the I/O thread hands it back. So the number of threads does not grow with the
// number of calls in flight, and a call that waits never delays another. Work on the pool must
// never block for long: it parses, decodes, hashes and writes, and waits only by awaiting.

#include "base/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qvlt {

struct RuntimeOptions {
    // Worker threads, started on first use. 0: between 2 and 4, by the machine's processors.
    std::size_t workers = 0;
    // Starts one worker running `body`; gives the operating system's error when the thread is
    // refused. The seam through which tests make the start fail.
    std::function<std::error_code(std::function<void()> body)> start_thread;
};

class AsyncRuntime {
public:
    explicit AsyncRuntime(RuntimeOptions options = {});
    ~AsyncRuntime(); // lets the workers finish the queue, then joins them
    AsyncRuntime(AsyncRuntime const&) = delete;
    AsyncRuntime& operator=(AsyncRuntime const&) = delete;

    // Queues `job` for a worker. Fails with "command failed to start: <the system's text>" when
    // no worker exists and none can be started (the job is then dropped, never run). Throws
    // std::bad_alloc when the job cannot be queued for lack of memory. From a thread that lends
    // itself (LentThread) while the pool has nothing to run, the job runs at once on that thread
    // instead, as on a worker, and post() returns once it has ended or suspended.
    Result<void> post(std::function<void()> job);

    // While alive, jobs that this thread (none of a pool's workers) posts to an idle pool run on
    // it, as above: a command's call then starts, and with a quick transfer ends, without waking a
    // worker, and its answer is given on this thread. A call that waits longer goes on on a worker
    // when its transfer ends. Only for a thread that would otherwise just wait for the job (and
    // may be kept from its own work meanwhile, a transfer's drive of a few milliseconds included):
    // qvlt-invoke's reader when no other line waits to be read.
    class LentThread {
    public:
        LentThread() noexcept;
        ~LentThread();
        LentThread(LentThread const&) = delete;
        LentThread& operator=(LentThread const&) = delete;

    private:
        bool m_was_lent;
    };

    // Resumes `handle` on a worker (the I/O thread's way back into the pool). Once a command has
    // started, a worker exists, so this only queues. It never fails, out of memory included: the
    // call it carries on would otherwise never be answered.
    void resume(std::coroutine_handle<> handle) noexcept;

    // The runtime whose worker runs the calling thread, or null.
    static AsyncRuntime* current();

    std::size_t worker_count() const;

    // How many times a worker has looked for more work before sleeping (see work()), for the
    // tests of that rule.
    std::size_t spin_count() const;

    // Whether posted jobs or coroutines to resume wait for a worker now: a worker busy with
    // something it may put down (driving transfers, see transfer_engine.h) then should. A quick
    // look, without the lock.
    bool work_waiting() const noexcept { return m_work_waiting.load(std::memory_order_relaxed); }

private:
    // The coroutines to resume, first in first out, in room grown ahead of need (when half full),
    // so that queueing one takes no memory.
    class HandleRing {
    public:
        bool empty() const { return m_size == 0; }
        std::size_t size() const { return m_size; }
        bool push(std::coroutine_handle<> handle) noexcept;
        std::coroutine_handle<> pop() noexcept;
        // Grows the room to twice its size when it is half full or more; false when memory ran out.
        bool grow_if_half_full() noexcept;

    private:
        std::unique_ptr<std::coroutine_handle<>[]> m_slots;
        std::size_t m_capacity = 0;
        std::size_t m_head = 0;
        std::size_t m_size = 0;
    };

    Result<void> ensure_workers();
    void wake_one_worker(); // with m_lock held, after queueing one job or coroutine
    void work();

    RuntimeOptions m_options;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    HandleRing m_resumes;
    std::condition_variable m_resume_room; // a worker took a coroutine from a full ring
    std::size_t m_waiting_for_room = 0;
    std::size_t m_spinning = 0; // workers looking for work before they sleep (0 or 1)
    std::size_t m_busy = 0; // workers running a job or a coroutine now
    std::size_t m_spins = 0; // times a worker looked for work before sleeping, for spin_count()
    std::chrono::steady_clock::time_point m_idle_since; // when a worker last ran out of work
    bool m_work_comes_soon = false; // the last work was queued within a moment of that
    std::atomic<bool> m_work_waiting{false}; // set under the lock whenever the queue or the ring changes
    std::size_t m_started = 0;
    std::size_t m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // only for threads this runtime started itself
};

// The process's runtime, created by the first call. Creating it also raises the soft limit of open
// files to the hard limit, since every call in flight holds a connection.
AsyncRuntime& async_runtime();

// Where a coroutine's continuation and a transfer's callbacks run: the current thread's runtime,
// else the process's.
AsyncRuntime& runtime_for_this_thread();

} // namespace qvlt
