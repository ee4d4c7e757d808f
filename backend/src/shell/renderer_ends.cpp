/*
 * Keeps the times of recent renderer ends, oldest first, and on each end decides whether the page
 * loads again or waits for the user. The text helpers turn that decision and the class's two
 * constants into the standard error line and the message the waiting page shows.
 */
#include "shell/renderer_ends.h"

namespace qvlt {

RendererEnds::Next RendererEnds::note_end(Clock::time_point now)
{
    if (m_waiting)
        return Next::KeepWaiting;
    // Drops ends that are at least loop_window older than now; the deque is oldest first, so
    // checking the front is enough. With ends at 0 s and 20 s, an end at 70 s drops the first (70
    // ≥ 60) and keeps the second (50 < 60).
    while (!m_ends.empty() && now - m_ends.front() >= loop_window)
        m_ends.pop_front();
    m_ends.push_back(now);
    // With ends at 0, 10 and 20 s, three lie in the window and reach loop_ends, so the third end
    // waits; with two or fewer, the page loads again.
    if (int(m_ends.size()) < loop_ends)
        return Next::LoadAgain;
    // The page waits; only a press of "Try again" starts the count anew.
    m_waiting = true;
    return Next::WaitForUser;
}

namespace {

char const* reason_text(RendererEnd why)
{
    switch (why) {
    case RendererEnd::Exited: return "exited";
    case RendererEnd::ExitedAbnormally: return "exited abnormally";
    case RendererEnd::Crashed: return "crashed";
    // Killed, and any value the switch does not name, goes on to the text after the switch.
    case RendererEnd::Killed: break;
    }
    // The engine reports a renderer that the system ended for want of memory as killed too.
    return "was killed or ran out of memory";
}

} // namespace

std::string renderer_end_line(RendererEnd why, int exit_code, RendererEnds::Next next)
{
    std::string line = "the page's renderer ";
    line += reason_text(why);
    line += " (exit code " + std::to_string(exit_code) + ")";
    if (next == RendererEnds::Next::LoadAgain)
        return line + "; loading the page again";
    // Any `next` other than LoadAgain, KeepWaiting included, gets the text that explains the wait.
    return line + "; it ended " + std::to_string(RendererEnds::loop_ends) + " times within " +
           std::to_string(RendererEnds::loop_window.count()) + " s, so the page is not loaded again until Try again is pressed";
}

std::string stopped_page_text()
{
    return "It ended " + std::to_string(RendererEnds::loop_ends) + " times within " + span_words(RendererEnds::loop_window) +
           ", so the Control Center does not load it again on its own. What the page saved is kept. If Try again does not "
           "bring the page back, quit the Control Center and start it again.";
}

std::string span_words(std::chrono::seconds span)
{
    auto const count = [](long long n, char const* unit) {
        return n == 1 ? std::string("a ") + unit : std::to_string(n) + " " + unit + "s";
    };
    // Whole minutes are said in minutes: 60 s gives "a minute" and 120 s gives "2 minutes", while
    // 90 s stays "90 seconds". Zero also takes this branch and gives "0 minutes".
    if (span.count() % 60 == 0)
        return count(span.count() / 60, "minute");
    return count(span.count(), "second");
}

} // namespace qvlt
