#pragma once
// What the program does when the renderer of its page ends while the program runs: the page is
// gone with all its timers, so the program loads it again, unless it has ended so often of late
// that loading it once more would only go round in a circle; then the window waits for the user,
// and goes on waiting whatever else ends, until the user asks to try again.
// Touches no clock of its own: the caller passes the time of each end.

#include <chrono>
#include <deque>
#include <string>

namespace qvlt {

// Why the renderer ended, as the web engine reports it.
enum class RendererEnd { Exited, ExitedAbnormally, Crashed, Killed };

class RendererEnds {
public:
    using Clock = std::chrono::steady_clock;

    // This many ends within `loop_window` make the last of them wait for the user.
    static constexpr int loop_ends = 3;
    static constexpr std::chrono::seconds loop_window{60};

    // KeepWaiting: the window already waits for the user; the end is not counted. An engine that
    // can no longer start a renderer ends every load at once, often more than once, and the loads
    // already asked for end after the wait has begun.
    enum class Next { LoadAgain, WaitForUser, KeepWaiting };

    // Counts an end at `now` and says what to do about it.
    Next note_end(Clock::time_point now);

    // The user asked to try again: the wait is over and earlier ends no longer count.
    void forget()
    {
        m_ends.clear();
        m_waiting = false;
    }

private:
    std::deque<Clock::time_point> m_ends; // within the window of the last end, oldest first
    bool m_waiting = false;
};

// The line the program writes to its standard error for an end that was counted (`next` is
// LoadAgain or WaitForUser), without the program's prefix.
std::string renderer_end_line(RendererEnd why, int exit_code, RendererEnds::Next next);

// The text of the message the window shows while it waits, under its heading. It ends with the
// way out that holds even when the engine can start no renderer any more.
std::string stopped_page_text();

// A span of time as the message says it: "a minute", "2 minutes", "90 seconds".
std::string span_words(std::chrono::seconds span);

} // namespace qvlt
