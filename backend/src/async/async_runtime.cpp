#include "async/async_runtime.h"

#include "platform/resource_limits.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace qvlt {

namespace {

thread_local AsyncRuntime* t_current = nullptr;
thread_local bool t_lent = false; // see AsyncRuntime::LentThread

constexpr auto spin_time = std::chrono::microseconds(100);

std::size_t default_workers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4); }

} // namespace

AsyncRuntime::AsyncRuntime(RuntimeOptions options) : m_options(std::move(options))
{
    if (m_options.workers == 0)
        m_options.workers = default_workers();
    // Starting a worker later then never needs the vector to grow.
    m_threads.reserve(m_options.workers);
    (void)m_resumes.grow_if_half_full();
}

bool AsyncRuntime::HandleRing::push(std::coroutine_handle<> handle) noexcept
{
    if (m_size == m_capacity)
        return false;
    m_slots[(m_head + m_size) % m_capacity] = handle;
    ++m_size;
    return true;
}

std::coroutine_handle<> AsyncRuntime::HandleRing::pop() noexcept
{
    auto const handle = m_slots[m_head];
    m_head = (m_head + 1) % m_capacity;
    --m_size;
    return handle;
}

bool AsyncRuntime::HandleRing::grow_if_half_full() noexcept
{
    if (m_size * 2 < m_capacity)
        return true;
    std::size_t const capacity = m_capacity == 0 ? 256 : m_capacity * 2;
    auto* const slots = new (std::nothrow) std::coroutine_handle<>[capacity];
    if (!slots)
        return false;
    for (std::size_t i = 0; i < m_size; ++i)
        slots[i] = m_slots[(m_head + i) % m_capacity];
    m_slots.reset(slots);
    m_capacity = capacity;
    m_head = 0;
    return true;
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

std::size_t AsyncRuntime::spin_count() const
{
    std::lock_guard guard(m_lock);
    return m_spins;
}

Result<void> AsyncRuntime::ensure_workers()
{
    // Called with m_lock held. A refused thread is retried on the next post, so a pool that could
    // start only some of its workers fills up later.
    std::error_code refused;
    while (m_started < m_options.workers) {
        auto body = [this] { work(); };
        std::error_code error;
        try {
            if (m_options.start_thread)
                error = m_options.start_thread(body);
            else
                m_threads.emplace_back(body);
        } catch (std::system_error const& failure) {
            error = failure.code();
        } catch (std::bad_alloc const&) {
            // The thread's own record could not be allocated.
            error = std::make_error_code(std::errc::not_enough_memory);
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

AsyncRuntime::LentThread::LentThread() noexcept : m_was_lent(t_lent) { t_lent = true; }

AsyncRuntime::LentThread::~LentThread() { t_lent = m_was_lent; }

Result<void> AsyncRuntime::post(std::function<void()> job)
{
    std::unique_lock guard(m_lock);
    if (auto started = ensure_workers(); !started)
        return started;
    if (t_lent && !t_current && m_busy == 0 && m_queue.empty() && m_resumes.empty()) {
        // A lent thread, and nothing else to run: the job runs here, without a hand-off. It is not
        // counted busy, so that no worker looks for work beside it (see work()): what it hands on
        // is queued and wakes a worker as from any other thread.
        guard.unlock();
        struct Current {
            explicit Current(AsyncRuntime* runtime) { t_current = runtime; }
            ~Current() { t_current = nullptr; }
        } const current(this);
        job();
        return {};
    }
    m_queue.push_back(std::move(job));
    wake_one_worker();
    return {};
}

void AsyncRuntime::resume(std::coroutine_handle<> handle) noexcept
{
    std::unique_lock guard(m_lock);
    try {
        (void)ensure_workers();
    } catch (std::bad_alloc const&) {
        // Only the text of a refused start was lost; the workers that run go on.
    }
    while (!m_resumes.push(handle)) {
        if (m_resumes.grow_if_half_full())
            continue;
        // Full, and no memory to grow it: a worker of this pool (or a caller when there is none)
        // carries the coroutine on itself; any other thread waits until a worker takes one, which
        // needs no memory.
        if (t_current == this || m_started == 0) {
            guard.unlock();
            handle.resume();
            return;
        }
        ++m_waiting_for_room;
        m_resume_room.wait(guard);
        --m_waiting_for_room;
    }
    (void)m_resumes.grow_if_half_full();
    wake_one_worker();
}

void AsyncRuntime::wake_one_worker()
{
    m_work_waiting.store(true, std::memory_order_relaxed);
    // Work that comes soon after the pool ran out of it is likely to come so again: then a worker
    // looks for it a moment before sleeping (see work()).
    m_work_comes_soon = std::chrono::steady_clock::now() - m_idle_since <= spin_time;
    // The worker that looks for work before sleeping takes a lone job itself; a second one gets a
    // worker of its own, so that the two run side by side.
    if (m_spinning > 0 && m_queue.size() + m_resumes.size() == 1)
        return;
    m_wake.notify_one();
}

void AsyncRuntime::work()
{
    t_current = this;
    std::unique_lock guard(m_lock);
    // Coroutines to resume and posted jobs take turns, so that neither kind waits behind the other.
    bool resume_next = true;
    auto const has_work = [this] { return m_stopping || !m_queue.empty() || !m_resumes.empty(); };
    while (true) {
        if (!has_work())
            m_idle_since = std::chrono::steady_clock::now();
        if (!has_work() && m_spinning == 0 && m_work_comes_soon && m_busy > 0) {
            // Out of work, and the last work came within a moment of the pool running out: look
            // for more that moment before sleeping, while another worker runs. Work that worker
            // makes (a coroutine it hands on, a second call beside the first) then finds this one
            // awake, instead of waiting for the system to wake it. One worker at a time does so;
            // where work comes later (a page's clicks), none spends the time. With no other
            // worker running, the work comes from outside the pool (the next request line, a
            // transfer's end) at its own pace: looking for it only took the core from the thread
            // that makes it, on a machine with few cores free, at about one system call and most
            // of two involuntary switches a call.
            ++m_spinning;
            ++m_spins;
            guard.unlock();
            auto const until = std::chrono::steady_clock::now() + spin_time;
            while (!m_work_waiting.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            guard.lock();
            --m_spinning;
        }
        m_wake.wait(guard, has_work);
        if (!m_resumes.empty() && (resume_next || m_queue.empty())) {
            resume_next = false;
            auto const handle = m_resumes.pop();
            m_work_waiting.store(!m_queue.empty() || !m_resumes.empty(), std::memory_order_relaxed);
            if (m_waiting_for_room > 0)
                m_resume_room.notify_one();
            ++m_busy;
            guard.unlock();
            handle.resume();
            guard.lock();
            --m_busy;
            continue;
        }
        resume_next = true;
        if (m_queue.empty())
            break;
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        m_work_waiting.store(!m_queue.empty() || !m_resumes.empty(), std::memory_order_relaxed);
        ++m_busy;
        guard.unlock();
        job();
        job = nullptr;
        guard.lock();
        --m_busy;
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
