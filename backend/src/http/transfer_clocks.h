#pragma once
// The clocks of one transfer, on the I/O thread: the call's deadline, the stall limit (no byte moved
// for so long) and the low-speed window (fewer than so many bytes in any stretch of so long). The
// time a transfer waits for its turn, or is paused for its own stream's handler, counts against
// neither the stall limit nor the speed. Touches no network.

#include "http/transfer_engine.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace qvlt::http {

struct ClockLimits {
    std::chrono::milliseconds stall_limit{0};
    std::uint64_t low_speed_bytes = 0; // 0: no speed limit
    std::chrono::milliseconds low_speed_time{0}; // 0: no speed limit
    std::optional<Clock::time_point> deadline;
};

class TransferClocks {
public:
    enum class Lapse { none, stalled, slow };

    ClockLimits limits;
    // Counted by curl's callbacks.
    std::uint64_t moved = 0; // header and body bytes received
    std::uint64_t uploaded = 0; // request body bytes sent

    // False once the deadline has passed. Lowers `next_check` to the deadline.
    bool within_deadline(Clock::time_point now, Clock::time_point& next_check) const;

    // Which of the stall limit and the speed ran out, if one did. Lowers `next_check` to the next
    // moment either may run out. Nothing runs out before the turn or while paused.
    Lapse check_progress(Clock::time_point now, Clock::time_point& next_check);

    // Both clocks start when curl gets the transfer.
    void admitted(Clock::time_point now);

    bool paused() const { return m_paused; }
    void pausing(Clock::time_point now);
    // Both clocks move on by the time spent paused. A transfer that was not paused (its queue
    // drained in time) keeps its clocks, so a peer that trickles cannot reset them chunk by chunk.
    void resuming(Clock::time_point now);

private:
    bool m_has_turn = false; // the engine handed the transfer to curl
    std::uint64_t m_seen = 0;
    Clock::time_point m_last_change = Clock::now();
    Clock::time_point m_window_start = m_last_change;
    std::uint64_t m_window_bytes = 0;
    bool m_paused = false;
    Clock::time_point m_paused_at;
};

} // namespace qvlt::http
