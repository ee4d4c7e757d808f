#include "async/async_runtime.h"

#include "platform/resource_limits.h"

#include <algorithm>

namespace qvlt {

namespace {

thread_local AsyncRuntime* t_current = nullptr;

std::size_t default_workers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4); }

} // namespace

AsyncRuntime::AsyncRuntime(RuntimeOptions options) : m_options(std::move(options))
{
    if (m_options.workers == 0)
        m_options.workers = default_workers();
}

AsyncRuntime::~AsyncRuntime()
{
    {
        std::unique_lock guard(m_lock);
        m_stopping = true;
        m_wake.notify_all();
        // Workers started through the seam are not ours to join: wait until each has left.
        m_idle.wait(guard, [this] { return m_running == 0; });
    }
    for (auto& thread : m_threads)
        thread.join();
}

AsyncRuntime* AsyncRuntime::current() { return t_current; }

std::size_t AsyncRuntime::worker_count() const
{
    std::lock_guard guard(m_lock);
    return m_started;
}

Result<void> AsyncRuntime::ensure_workers()
{
    // Called with m_lock held. A refused thread is retried on the next post, so a pool that could
    // start only some of its workers fills up later.
    std::error_code refused;
    while (m_started < m_options.workers) {
        auto body = [this] { work(); };
        std::error_code error;
        if (m_options.start_thread) {
            error = m_options.start_thread(body);
        } else {
            try {
                m_threads.emplace_back(body);
            } catch (std::system_error const& failure) {
                error = failure.code();
            }
        }
        if (error) {
            refused = error;
            break;
        }
        ++m_started;
        ++m_running;
    }
    if (m_started == 0)
        return fail("command failed to start: " + refused.message());
    return {};
}

Result<void> AsyncRuntime::post(std::function<void()> job)
{
    std::lock_guard guard(m_lock);
    if (auto started = ensure_workers(); !started)
        return started;
    m_queue.push_back(std::move(job));
    m_wake.notify_one();
    return {};
}

void AsyncRuntime::resume(std::coroutine_handle<> handle)
{
    std::lock_guard guard(m_lock);
    (void)ensure_workers();
    m_queue.emplace_back([handle] { handle.resume(); });
    m_wake.notify_one();
}

void AsyncRuntime::work()
{
    t_current = this;
    std::unique_lock guard(m_lock);
    while (true) {
        m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            break;
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
    }
    t_current = nullptr;
    --m_running;
    m_idle.notify_all();
}

AsyncRuntime& async_runtime()
{
    // Never destroyed: workers may still hold suspended commands when the process exits.
    static AsyncRuntime* const runtime = [] {
        platform::raise_open_file_limit();
        return new AsyncRuntime();
    }();
    return *runtime;
}

AsyncRuntime& runtime_for_this_thread()
{
    if (auto* runtime = AsyncRuntime::current())
        return *runtime;
    return async_runtime();
}

} // namespace qvlt
