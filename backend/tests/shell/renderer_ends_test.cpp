/*
 * Checks the renderer-end policy: `RendererEnds::note_end` answers `LoadAgain` until the third end
 * that falls within a minute, then `WaitForUser`, and `KeepWaiting` for every end after that until
 * `forget` is called. It also checks the text helpers that explain the outcome:
 * `renderer_end_line` for the log, `stopped_page_text` for the page, and `span_words` for
 * durations.
 */
#include "shell/renderer_ends.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qvlt;
using namespace std::chrono_literals;

namespace {

using Next = RendererEnds::Next;
// A fixed instant after the clock's zero, so each case can give its ends as plain offsets from it.
constexpr auto start = RendererEnds::Clock::time_point{} + 1000s;

} // namespace

TEST(RendererEnds, LoadsAgainUntilTheThirdEndWithinAMinute)
{
    struct Case {
        char const* why;
        std::vector<std::chrono::milliseconds> ends; // after `start`
        std::vector<Next> want;
    };
    constexpr auto again = Next::LoadAgain;
    constexpr auto wait = Next::WaitForUser;
    constexpr auto waiting = Next::KeepWaiting;
    // The minute is measured back from the newest end. With ends at 0 ms, 30 s and 59999 ms, the
    // first is still inside the window, so the third end waits. At 60 s the first end is exactly a
    // minute old and no longer counts, so the page loads again.
    Case const cases[] = {
        {"one end", {0ms}, {again}},
        {"three in quick succession", {0ms, 2s, 4s}, {again, again, wait}},
        {"the third just inside the minute", {0ms, 30s, 59999ms}, {again, again, wait}},
        {"the first is a minute old when the third comes", {0ms, 30s, 60s}, {again, again, again}},
        {"ends spread out never wait", {0ms, 40s, 80s, 120s, 160s}, {again, again, again, again, again}},
        // An engine that cannot start a renderer any more ends each load at once, and the loads
        // already asked for end after the wait has begun: none of them loads the page again.
        {"ends after the wait are not counted",
         {0ms, 1s, 2s, 2001ms, 3s, 4s, 5s},
         {again, again, wait, waiting, waiting, waiting, waiting}},
        {"the wait outlasts the minute", {0ms, 1s, 2s, 3min, 10min}, {again, again, wait, waiting, waiting}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh tracker for each case, so ends from one row never count toward the next.
        RendererEnds ends;
        std::vector<Next> got;
        for (auto at : c.ends)
            got.push_back(ends.note_end(start + at));
        EXPECT_EQ(got, c.want);
    }
}

// `forget` clears both the counted ends and the waiting state. After it, even a tracker that was
// answering `KeepWaiting` loads again, and it needs three more ends to wait.
TEST(RendererEnds, TryAgainForgetsEarlierEnds)
{
    RendererEnds ends;
    EXPECT_EQ(ends.note_end(start), Next::LoadAgain);
    EXPECT_EQ(ends.note_end(start + 1s), Next::LoadAgain);
    ends.forget();
    EXPECT_EQ(ends.note_end(start + 2s), Next::LoadAgain);
    EXPECT_EQ(ends.note_end(start + 3s), Next::LoadAgain);
    EXPECT_EQ(ends.note_end(start + 4s), Next::WaitForUser);
    EXPECT_EQ(ends.note_end(start + 5s), Next::KeepWaiting);
    // A Try again whose load ends at once, again and again, waits again after the same count.
    ends.forget();
    // Several ends at the very same instant each count separately, so three of them at 6 s reach
    // the wait.
    EXPECT_EQ(ends.note_end(start + 6s), Next::LoadAgain);
    EXPECT_EQ(ends.note_end(start + 6s), Next::LoadAgain);
    EXPECT_EQ(ends.note_end(start + 6s), Next::WaitForUser);
    EXPECT_EQ(ends.note_end(start + 6s), Next::KeepWaiting);
}

TEST(RendererEnds, LineSaysWhyAndWhatFollows)
{
    struct Case {
        RendererEnd why;
        int code;
        Next next;
        char const* line;
    };
    // Each line names the kind of end, gives the exit code in parentheses, and then says what
    // follows. For `WaitForUser` it states the rule, 3 ends within 60 s, and that the page stays
    // down until Try again is pressed.
    Case const cases[] = {
        {RendererEnd::Killed, 9, Next::LoadAgain,
         "the page's renderer was killed or ran out of memory (exit code 9); loading the page again"},
        {RendererEnd::Crashed, 11, Next::LoadAgain, "the page's renderer crashed (exit code 11); loading the page again"},
        {RendererEnd::ExitedAbnormally, 1, Next::LoadAgain,
         "the page's renderer exited abnormally (exit code 1); loading the page again"},
        {RendererEnd::Exited, 0, Next::WaitForUser,
         "the page's renderer exited (exit code 0); it ended 3 times within 60 s, so the page is not loaded again until Try "
         "again is pressed"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(renderer_end_line(c.why, c.code, c.next), c.line);
}

TEST(RendererEnds, MessageSaysTheRuleAndTheWayOut)
{
    EXPECT_EQ(stopped_page_text(), "It ended 3 times within a minute, so the Control Center does not load it again on its own. "
                                   "What the page saved is kept. If Try again does not bring the page back, quit the Control "
                                   "Center and start it again.");
    struct Case {
        std::chrono::seconds span;
        char const* words;
    };
    // A whole number of minutes is said in minutes, with "a" for one. Any other span is said in
    // seconds, so 90 s gives "90 seconds" rather than a fraction of a minute, and 1 s gives "a
    // second".
    Case const cases[] = {
        {60s, "a minute"}, {120s, "2 minutes"}, {90s, "90 seconds"}, {1s, "a second"}, {30s, "30 seconds"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(span_words(c.span), c.words);
}
