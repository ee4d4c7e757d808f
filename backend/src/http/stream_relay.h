#pragma once
// The relay of one hop between the I/O thread, where curl's callbacks deliver a stream's head and
// body, and the worker pool, where the caller's handlers run them, one at a time and in order.
//
// The resume rule: the call that waits on the hop is resumed exactly once, by whichever of curl's
// end (curl_finished(), on the I/O thread) and the last handler job (on the pool) comes later. Each
// decides under the relay's lock: curl's end resumes the call when no job runs then, and a job
// that goes idle resumes it when curl is done by then. From the moment one of them has decided to
// resume, the hop may be destroyed by the resumed call at any time: the one that resumes touches
// only what it copied under the lock. A plain body (no handler) never has a job, so curl's end
// always resumes its call.
//
// A stream's body reaches the pool in chunks of gather_limit bytes: the I/O thread copies each
// network read into the chunk being filled, a buffer of that size that goes back and forth between
// the threads, so no read costs an allocation or a second copy. The pool takes a chunk once it is
// full, once its first byte has waited gather_time (a slow download still shows progress, also
// across a pause of the peer), or when the body has ended; so a handler sees few large pieces and
// the call crosses threads about once a megabyte, however the threads happen to be scheduled.
// Receiving stops when more than queue_limit bytes wait, and goes on once half of them are handled.

#include "base/result.h"
#include "http/request.h"
#include "http/transfer_engine.h"

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace qvlt {
class AsyncRuntime;
}

namespace qvlt::http {

class StreamRelay {
public:
    static constexpr std::size_t queue_limit = std::size_t(4) << 20;
    static constexpr std::size_t gather_limit = std::size_t(1) << 20;
    static constexpr Clock::duration gather_time = std::chrono::milliseconds(50);

    // `transfer` is the hop's, which the relay resumes or stops; `out_of_memory` is the hop's mark,
    // set when a job cannot be posted for want of memory.
    StreamRelay(IoTransfer& transfer, bool& out_of_memory) : m_transfer(transfer), m_out_of_memory(out_of_memory) {}
    StreamRelay(StreamRelay const&) = delete;
    StreamRelay& operator=(StreamRelay const&) = delete;

    StreamHandler const* handler = nullptr; // null: the body is collected, nothing is relayed
    AsyncRuntime* runtime = nullptr; // where the call resumes and where handlers run
    std::coroutine_handle<> continuation; // the waiting call

    // Read by the call once it is resumed (no lock is needed then).
    std::optional<Error> callback_error; // a handler's own error, returned unchanged
    std::exception_ptr callback_exception; // a handler's exception, thrown on to the caller

    // ── I/O thread ──

    // Queues the head for the pool; receiving is to stop until the pool has judged it (the caller
    // pauses). Throws std::bad_alloc, with nothing changed, when the head cannot be queued.
    void queue_head(StreamHead head);

    // Copies body bytes into the chunks for the pool. Throws std::bad_alloc when a chunk's buffer
    // cannot be had; the bytes before it are kept.
    struct Gathered {
        bool due = false; // a chunk is ready and no job runs: start_job()
        bool stop_receiving = false; // too much waits: the caller pauses
    };
    Gathered gather(char const* data, std::size_t length, Clock::time_point now);

    // Lets a worker run the handlers, unless one does already. False when no worker could take the
    // job (the reason is then kept: a refusal in callback_error, memory in the hop's mark).
    bool start_job();

    // A part-filled chunk whose first byte has waited gather_time goes to the pool, also when the
    // peer sends nothing after it for a while. Lowers `next_check` to when the waiting one is due.
    // False when no worker could take it.
    bool hand_over_waiting(Clock::time_point now, Clock::time_point& next_check);

    // A curl callback failed otherwise than for want of memory: the exception goes on to the
    // caller, as a handler's does.
    void keep_exception(std::exception_ptr failure);

    // curl is done with the transfer. Resumes the call when no job runs; else the job will, when
    // it goes idle. May throw std::bad_alloc when the call cannot be queued (the engine calls the
    // hop's finished() again).
    void curl_finished();

    // ── Pool, in the call once it is resumed ──

    // Hands on the chunk that was still filling when the body ended.
    void drain();

private:
    using Event = std::variant<StreamHead, std::string>; // the head, or one chunk of the body

    bool front_ready(Clock::time_point now) const;
    void take_front(Event& event);
    void handle(Event& event);
    void run_handlers();

    IoTransfer& m_transfer;
    bool& m_out_of_memory;

    std::mutex m_lock;
    std::deque<Event> m_events;
    std::size_t m_queued = 0; // body bytes in m_events
    bool m_tail_open = false; // the last event is a chunk that the I/O thread still fills
    Clock::time_point m_tail_since; // when that chunk got its first byte
    std::string m_spare; // a chunk's buffer that the pool is done with, for the I/O thread to refill
    bool m_receiving_stopped = false; // paused until the pool has caught up
    bool m_job_running = false;
    bool m_curl_done = false;
};

} // namespace qvlt::http
