/*
 * Keeps one transfer's time limits. within_deadline and check_progress report whether the
 * deadline, stall limit or speed window ran out, and lower the caller's next_check to the next
 * moment one could. check_progress reports nothing before admitted() has run, and pausing and
 * resuming keep paused time out of both clocks.
 */
#include "http/transfer_clocks.h"

#include <algorithm>

namespace qvlt::http {

bool TransferClocks::within_deadline(Clock::time_point now, Clock::time_point& next_check) const
{
    if (!limits.deadline)
        return true;
    if (now >= *limits.deadline)
        return false;
    next_check = std::min(next_check, *limits.deadline);
    return true;
}

TransferClocks::Lapse TransferClocks::check_progress(Clock::time_point now, Clock::time_point& next_check)
{
    if (!m_has_turn || m_paused)
        return Lapse::none; // waiting for a turn or for our own handler, not for the peer
    // Bytes sent and received count together, so an upload alone also counts as progress.
    std::uint64_t const total = moved + uploaded;
    if (total != m_seen) {
        m_seen = total;
        m_last_change = now;
    }
    if (now - m_last_change >= limits.stall_limit)
        return Lapse::stalled;
    next_check = std::min(next_check, m_last_change + limits.stall_limit);
    if (limits.low_speed_bytes > 0 && limits.low_speed_time.count() > 0) {
        // Bytes needed per window: the rate times the window's seconds, e.g. 1000 bytes over 5000
        // ms needs 5000.
        auto const needed = limits.low_speed_bytes * std::uint64_t(limits.low_speed_time.count()) / 1000;
        // At least one byte, so a rate that rounds down to 0 still needs progress; meeting the
        // need restarts the window now.
        if (total - m_window_bytes >= std::max<std::uint64_t>(needed, 1)) {
            m_window_start = now;
            m_window_bytes = total;
        } else if (now - m_window_start >= limits.low_speed_time) {
            return Lapse::slow;
        }
        next_check = std::min(next_check, m_window_start + limits.low_speed_time);
    }
    return Lapse::none;
}

void TransferClocks::admitted(Clock::time_point now)
{
    m_has_turn = true;
    m_last_change = now;
    m_window_start = now;
}

void TransferClocks::pausing(Clock::time_point now)
{
    m_paused = true;
    m_paused_at = now;
}

void TransferClocks::resuming(Clock::time_point now)
{
    if (!m_paused)
        return;
    // Both clocks move forward by the pause, e.g. a 2 s pause pushes each 2 s later.
    auto const held = now - m_paused_at;
    m_last_change += held;
    m_window_start += held;
    m_paused = false;
}

} // namespace qvlt::http
