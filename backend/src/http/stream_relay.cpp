#include "http/stream_relay.h"

#include "async/async_runtime.h"

#include <algorithm>
#include <new>

namespace qvlt::http {
namespace {

// Resumes a call on the pool from a worker of that pool: queued, or, when the queue cannot take it
// for want of memory, here and now.
void resume_call(AsyncRuntime& runtime, std::coroutine_handle<> call)
{
    try {
        runtime.resume(call);
    } catch (std::bad_alloc const&) {
        call.resume();
    }
}

} // namespace

void StreamRelay::keep_exception(std::exception_ptr failure)
{
    std::lock_guard guard(m_lock);
    if (!callback_exception)
        callback_exception = std::move(failure);
}

// Under the lock: the pool may take the first event now.
bool StreamRelay::front_ready(Clock::time_point now) const
{
    if (m_events.empty())
        return false;
    if (m_events.size() > 1 || !m_tail_open)
        return true;
    return m_curl_done || now - m_tail_since >= gather_time;
}

void StreamRelay::queue_head(StreamHead head)
{
    std::lock_guard guard(m_lock);
    m_events.emplace_back(std::move(head));
    m_receiving_stopped = true;
}

StreamRelay::Gathered StreamRelay::gather(char const* data, std::size_t length, Clock::time_point now)
{
    Gathered gathered;
    std::lock_guard guard(m_lock);
    while (length > 0) {
        if (!m_tail_open) {
            std::string buffer;
            buffer.swap(m_spare);
            buffer.reserve(gather_limit);
            m_events.emplace_back(std::move(buffer));
            m_tail_open = true;
            m_tail_since = now;
            // Due then even when no read follows: check_limits() hands it over.
            TransferEngine::instance().check_limits_by(now + gather_time);
        }
        auto& tail = std::get<std::string>(m_events.back());
        std::size_t const part = std::min(length, gather_limit - tail.size());
        tail.append(data, part);
        data += part;
        length -= part;
        m_queued += part;
        if (tail.size() == gather_limit)
            m_tail_open = false;
    }
    gathered.due = !m_job_running && front_ready(now);
    if (m_queued > queue_limit && !m_receiving_stopped)
        gathered.stop_receiving = m_receiving_stopped = true;
    return gathered;
}

bool StreamRelay::start_job()
{
    {
        std::lock_guard guard(m_lock);
        if (m_job_running)
            return true;
        m_job_running = true;
    }
    std::optional<Error> refused;
    try {
        if (auto posted = runtime->post([this] { run_handlers(); }); !posted)
            refused = std::move(posted).error();
    } catch (std::bad_alloc const&) {
        m_out_of_memory = true;
    }
    if (refused || m_out_of_memory) {
        std::lock_guard guard(m_lock);
        m_job_running = false;
        m_events.clear();
        m_tail_open = false;
        m_queued = 0;
        if (refused)
            callback_error = std::move(refused);
        return false;
    }
    return true;
}

// Under the lock: takes the first event; a chunk handled before gives its buffer back first.
void StreamRelay::take_front(Event& event)
{
    if (auto* chunk = std::get_if<std::string>(&event); chunk && m_spare.capacity() < gather_limit) {
        chunk->clear();
        m_spare.swap(*chunk);
    }
    event = std::move(m_events.front());
    m_events.pop_front();
    if (m_events.empty())
        m_tail_open = false;
    if (auto const* chunk = std::get_if<std::string>(&event))
        m_queued -= chunk->size();
}

// Pool: one event through its callback; a refusal or an exception ends the stream.
void StreamRelay::handle(Event& event)
{
    try {
        Result<void> accepted = std::holds_alternative<StreamHead>(event) ? handler->on_head(std::get<StreamHead>(event))
                                                                          : handler->on_chunk(std::get<std::string>(event));
        if (!accepted) {
            std::lock_guard guard(m_lock);
            callback_error = std::move(accepted).error();
        }
    } catch (...) {
        std::lock_guard guard(m_lock);
        callback_exception = std::current_exception();
    }
}

// Pool: the stream's callbacks, one event after another, while events are ready.
void StreamRelay::run_handlers()
{
    Event event;
    bool handled = false; // an event went through its callback: a head has been judged
    while (true) {
        bool done = false;
        bool idle = false;
        AsyncRuntime* resume_on = nullptr;
        std::coroutine_handle<> waiting;
        {
            std::lock_guard guard(m_lock);
            bool const failed = callback_error || callback_exception;
            // Under the lock, which curl_finished() takes too: while curl is not done, the engine
            // still knows the transfer here, and it is not freed meanwhile.
            if (handled && !failed && m_receiving_stopped && m_queued <= queue_limit / 2) {
                m_receiving_stopped = false;
                if (!m_curl_done)
                    TransferEngine::instance().resume_receiving(m_transfer);
            }
            if (failed || !front_ready(Clock::now())) {
                if (failed) {
                    m_events.clear();
                    m_tail_open = false;
                    m_queued = 0;
                }
                m_job_running = false;
                idle = true;
                done = m_curl_done;
                resume_on = runtime;
                waiting = continuation;
                if (!done && failed)
                    TransferEngine::instance().stop(m_transfer);
            } else {
                take_front(event);
            }
        }
        if (idle) {
            // The hop may be gone as soon as the lock is released: only the copies are used.
            if (done)
                resume_call(*resume_on, waiting);
            return;
        }
        handle(event);
        handled = true;
    }
}

void StreamRelay::drain()
{
    Event event;
    while (true) {
        {
            std::lock_guard guard(m_lock);
            if (m_events.empty() || callback_error || callback_exception) {
                m_events.clear();
                m_queued = 0;
                return;
            }
            take_front(event);
        }
        handle(event);
    }
}

bool StreamRelay::hand_over_waiting(Clock::time_point now, Clock::time_point& next_check)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_tail_open)
            return true;
        if (now - m_tail_since < gather_time) {
            next_check = std::min(next_check, m_tail_since + gather_time);
            return true;
        }
        if (m_job_running)
            return true; // the job takes it next, as it is due
    }
    return start_job();
}

void StreamRelay::curl_finished()
{
    bool complete = false;
    {
        std::lock_guard guard(m_lock);
        m_curl_done = true;
        complete = !m_job_running;
    }
    if (complete)
        runtime->resume(continuation);
}

} // namespace qvlt::http
