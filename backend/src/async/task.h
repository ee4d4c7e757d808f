#pragma once
// The asynchronous commands are coroutines returning Task<T>. A task is lazy: it starts when it is
// awaited, and the awaiting coroutine resumes, on the thread that finished the task, once it has
// ended. While a task waits for a transfer it holds no thread at all: its frame sits in the
// transfer's record until the I/O thread hands it back to the worker pool.

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace qvlt {

template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> continuation;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }

        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> self) noexcept
            {
                auto next = self.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }

        template <class V>
        void return_value(V&& result)
        {
            value.emplace(std::forward<V>(result));
        }
        void unhandled_exception() { error = std::current_exception(); }
    };

    Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Task(Task const&) = delete;
    Task& operator=(Task const&) = delete;
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume()
    {
        auto& promise = m_handle.promise();
        if (promise.error)
            std::rethrow_exception(promise.error);
        return std::move(*promise.value);
    }

private:
    explicit Task(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    std::coroutine_handle<promise_type> m_handle;
};

// A coroutine that starts at once and frees itself when it ends; nobody awaits it.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Each detached coroutine handles what its body throws (a command's task answers its call
        // with it, out of memory included): one that lets an exception out is a fault of the program.
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

namespace task_detail {

struct Latch {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
};

template <class T>
Detached run_and_signal(Task<T> task, std::optional<T>& out, std::exception_ptr& error, Latch& latch)
{
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard guard(latch.lock);
    latch.done = true;
    latch.done_signal.notify_all();
}

} // namespace task_detail

// Runs a task to its end and waits for it on the calling thread: the blocking form, for tests and
// synchronous callers. Never call it on a worker of the pool (it would hold that worker).
template <class T>
T block_on(Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr error;
    task_detail::Latch latch;
    task_detail::run_and_signal(std::move(task), out, error, latch);
    std::unique_lock guard(latch.lock);
    latch.done_signal.wait(guard, [&] { return latch.done; });
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

} // namespace qvlt
