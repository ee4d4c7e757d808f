#pragma once
// The one I/O thread of the process: every HTTP transfer runs on one libcurl multi handle, driven
// through curl_multi_socket_action. curl says through its socket callback which sockets to watch,
// and curl_multi_timeout when its timers are due; the engine watches those sockets with a poller of
// its own (platform/readiness_poller.h: epoll on Linux, WSAPoll on Windows), which a start or a
// signal wakes from any thread. Each turn hands curl only the sockets found ready and, when due, its timers, so
// a turn costs what happened in it, not the number of transfers in flight: with 2,000 in flight,
// curl_multi_perform walked every transfer (a poll of its socket each) and curl_multi_poll rebuilt
// and polled the whole set on every turn, and the opening of 2,000 connections spread over more
// than the time a slow server holds the first ones open. The thread only moves bytes: it runs
// curl's callbacks (which copy bytes and note progress) and checks the time limits; everything else
// of a call (setting up a handle, decoding, parsing, a stream's callbacks) runs on the worker pool.
//
// The thread never allocates for its own bookkeeping: transfers are linked into its lists through
// fields of their own, so taking, queueing, signalling and finishing a transfer cannot run out of
// memory. Where curl or an owner runs out (curl_multi_add_handle, a callback), or a socket cannot
// be watched (the kernel's watch on Linux, the poller's array on Windows, which only grows while
// more sockets are open at once than ever before), that transfer alone fails; the loop goes on.
// curl's small allocations have a reserve for while memory is short (curl_memory.h says why).
//
// One thread at a time drives the multi handle: the I/O thread, or, while nothing else is in
// flight, the worker that starts a transfer. That worker then moves the bytes of its own call itself
// and goes on with the call where the transfer ends, so that a call to a server that answers
// quickly crosses no thread; it gives the role to the I/O thread as soon as other work waits for it
// or the transfer takes longer than a few milliseconds. "The I/O thread" below means whichever
// thread drives at that moment: the lists, the poller's watches and the callbacks are the driver's,
// and the role passes from one thread to the next under the engine's lock.
//
// A burst of calls set up together on the pool opens its connections together. While nothing is in
// curl, the engine hands no transfer to curl as long as jobs still wait on the pool that started
// them, for at most 500 ms; then all that arrived go to curl at once (curl then connected all of
// them before it sent their requests). Handed over as they came, in batches as the workers
// set them up, the first batch's requests went out while the next batch still connected: on 2
// busy cores the 2,000 connects of a burst took 0.9 to 1.7 s on this thread, and the server's
// first answers, 500 ms after their requests, came before the last connection was open. A call
// made while no job waits on the pool does not wait, and nothing waits while other transfers run.
//
// Every transfer holds a connection, and every connection a descriptor. The engine runs at most as
// many transfers at once as the descriptors left at its start allow (less a reserve for the rest of
// the program); the others wait in order and start as running ones end.

#include "base/result.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace qvlt {
class AsyncRuntime;
}

namespace qvlt::http {

using Clock = std::chrono::steady_clock;

// One easy handle handed to the I/O thread. The owner keeps it alive until finished() returned.
// A transfer is started once.
class IoTransfer {
public:
    virtual ~IoTransfer() = default;

    // I/O thread: curl is done with the handle (it is out of the multi handle again). `code` is
    // curl's result, CURLE_ABORTED_BY_CALLBACK when the transfer was stopped, CURLE_OUT_OF_MEMORY
    // when the engine could not take it. May throw std::bad_alloc when the owner cannot be told
    // yet; the engine then calls it again later with the same code. Once it has returned, the owner
    // may be destroyed; the engine never touches it again.
    virtual void finished(CURLcode code) = 0;

    // I/O thread, whenever the engine checks time limits: false stops the transfer now. Lowers
    // `next_check` to the next moment at which this transfer needs a look. Also called while the
    // transfer waits for its turn (before admitted()).
    virtual bool check_limits(Clock::time_point now, Clock::time_point& next_check) = 0;

    // I/O thread, once: the transfer goes to curl now, at once or after waiting for others to end.
    virtual void admitted(Clock::time_point now) = 0;

    // I/O thread, just before a paused transfer receives again.
    virtual void resuming(Clock::time_point now) = 0;

    CURL* easy = nullptr;
    // Descriptors the transfer may hold at once: 1 for its connection, more while curl resolves a
    // name (the resolver's thread wakes the I/O thread through a socket pair, and the system's
    // resolver opens a socket of its own).
    std::size_t descriptors = 1;
    // The pool whose jobs start transfers like this one, or null. While nothing is in curl and jobs
    // wait on it, more transfers are likely being set up: the engine holds the first ones back a
    // little, so that a burst of calls opens its connections together (see the engine's header).
    AsyncRuntime const* starting_pool = nullptr;

    // The engine itself ended the transfer with CURLE_OUT_OF_MEMORY: curl could not take it, or a
    // socket of its could not be watched. The owner reads it once the transfer has ended.
    bool ended_by_engine_for_memory() const { return m_out_of_memory; }

private:
    friend class TransferEngine;
    // The engine's own links and marks. The list links are the I/O thread's; the signal fields are
    // under the engine's lock.
    IoTransfer* m_previous = nullptr; // in the list of taken transfers
    IoTransfer* m_next = nullptr;
    IoTransfer* m_next_in_line = nullptr; // arrivals, then the queue of waiting ones, then undelivered
    IoTransfer* m_next_signalled = nullptr;
    IoTransfer* m_next_unwatchable = nullptr; // a socket of its own could not be watched
    bool m_signalled = false;
    bool m_unwatchable = false;
    bool m_resume_wanted = false;
    bool m_stop_wanted = false;
    bool m_retired = false; // finishing: signals are ignored from here on
    bool m_in_curl = false;
    bool m_out_of_memory = false;
    CURLcode m_result = CURLE_OK; // kept for a finished() to be repeated
};

class TransferEngine {
public:
    // The process's engine; its thread starts with the first transfer.
    static TransferEngine& instance();

    // Hands the transfer to the I/O thread. Fails, without calling finished(), with "command failed
    // to start: ..." when the I/O thread cannot be started; throws std::bad_alloc when it cannot be
    // started for want of memory.
    Result<void> start(IoTransfer& transfer);

    // The same from a worker of `pool` that has nothing else to do until the transfer ends. When no
    // thread drives the engine, the calling thread drives it itself, for at most `longest` and only
    // while no work waits on `pool`. Gives the transfer's code when it ended meanwhile: finished() is
    // then never called, and the caller goes on with the transfer's result at once. Gives nothing
    // when the transfer goes on without the caller, as after start(): finished() is called once it
    // ends, and the owner may be gone by the time this returns. Fails and throws as start() does.
    Result<std::optional<CURLcode>> start_and_drive(IoTransfer& transfer, AsyncRuntime const& pool, Clock::duration longest);

    // Any thread: lets a transfer that paused itself (curl_easy_pause from its callback) receive
    // again, or stops it. The caller must hold the lock that the transfer's finished() takes before
    // it lets the owner go, and must know that finished() has not yet got past it: then the transfer
    // is alive here. Ignored when the transfer is already finishing. Never allocates.
    void resume_receiving(IoTransfer& transfer);
    void stop(IoTransfer& transfer);

    // I/O thread only, from a transfer's callbacks: the engine looks at the time limits again, and
    // so calls check_limits(), no later than `when`; a look that check_limits() asks for through
    // `next_check` is only known once it has run. Never allocates.
    void check_limits_by(Clock::time_point when);

    // Threads of this engine (0 or 1), for the benchmarks' thread counts.
    bool running() const;

    // Descriptors the engine's transfers may hold at once; 0 before the thread started.
    std::size_t descriptor_budget() const;

private:
    TransferEngine();
    void signal(IoTransfer& transfer, bool stop);
    struct State;
    State* m_state;
};

} // namespace qvlt::http
