#pragma once
// The one I/O thread of the process: every HTTP transfer runs on one libcurl multi handle, driven
// by curl_multi_poll and woken by curl_multi_wakeup. The thread only moves bytes: it runs curl's
// callbacks (which copy bytes and note progress) and checks the time limits; everything else of a
// call (setting up a handle, decoding, parsing, a stream's callbacks) runs on the worker pool.

#include "base/result.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>

namespace qvlt::http {

using Clock = std::chrono::steady_clock;

// One easy handle handed to the I/O thread. The owner keeps it alive until finished() was called.
class IoTransfer {
public:
    virtual ~IoTransfer() = default;

    // I/O thread: curl is done with the handle (it is out of the multi handle again). `code` is
    // curl's result, or CURLE_ABORTED_BY_CALLBACK when the transfer was stopped. The owner may be
    // destroyed as soon as this has been called; the engine never touches it again.
    virtual void finished(CURLcode code) = 0;

    // I/O thread, whenever the engine checks time limits: false stops the transfer now. Lowers
    // `next_check` to the next moment at which this transfer needs a look.
    virtual bool check_limits(Clock::time_point now, Clock::time_point& next_check) = 0;

    // I/O thread, just before a paused transfer receives again.
    virtual void resuming(Clock::time_point now) = 0;

    CURL* easy = nullptr;
    std::uint64_t id = 0; // given by the engine; commands name transfers by id, never by address
};

class TransferEngine {
public:
    // The process's engine; its thread starts with the first transfer.
    static TransferEngine& instance();

    // Hands the transfer to the I/O thread. Fails, without calling finished(), with "command failed
    // to start: ..." when the I/O thread cannot be started.
    Result<void> start(IoTransfer& transfer);

    // Any thread: lets a transfer that paused itself (curl_easy_pause from its callback) receive
    // again, or stops it. Ignored when the transfer has already finished.
    void resume_receiving(std::uint64_t id);
    void stop(std::uint64_t id);

    // Threads of this engine (0 or 1), for the benchmarks' thread counts.
    bool running() const;

private:
    TransferEngine();
    struct State;
    State* m_state;
};

} // namespace qvlt::http
