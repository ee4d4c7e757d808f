/*
 * Checks how the main window is fitted to the screen's available area. `place_window` keeps the
 * configured 1120 x 720 and leaves the position to the system when the area can hold it or reports
 * no size. Otherwise it shrinks the side that does not fit and pins the window to the area's
 * corner. `fit_frame` takes the frame and client rectangles once the window is shown, and returns
 * a new client rectangle that keeps the whole frame inside the area, or nothing when no change is
 * needed.
 */
#include "shell/window_placement.h"

#include <gtest/gtest.h>

namespace qvlt {
namespace {

TEST(WindowPlacement, FitsTheAvailableArea)
{
    struct Case {
        char const* why;
        WindowRect area;
        WindowPlacement want;
    };
    Case const cases[] = {
        {"a large screen: as configured, placed by the system", {0, 0, 1400, 900}, {1120, 720, std::nullopt}},
        {"exactly the window's size", {0, 0, 1120, 720}, {1120, 720, std::nullopt}},
        {"too narrow (981 x 720): narrower, at the area's left", {0, 0, 981, 720}, {981, 720, WindowRect{0, 0, 981, 720}}},
        {"a panel above: the area below it", {0, 32, 1024, 688}, {1024, 688, WindowRect{0, 32, 1024, 688}}},
        {"too low only: the width stays", {1920, 0, 1280, 600}, {1120, 600, WindowRect{1920, 0, 1120, 600}}},
        {"no area reported: as configured", {0, 0, 0, 0}, {1120, 720, std::nullopt}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Example: an area of 1024 x 688 at y 32 gives 1024 x 688 placed at (0, 32). An area of
        // 1280 x 600 only shortens the window, to 1120 x 600, and places it at the area's corner
        // (1920, 0).
        EXPECT_EQ(place_window(1120, 720, c.area), c.want);
    }
}

TEST(WindowPlacement, PutsTheFrameOnTheAvailableArea)
{
    // Openbox's frame: a title bar of 20 px and a border of 1 px on every side.
    auto const framed = [](WindowRect client) {
        // The frame adds 1 px on the left and right, and 21 px above (title bar plus border) and 1
        // px below, so it is 2 px wider and 22 px taller than the client.
        return WindowRect{client.x - 1, client.y - 21, client.width + 2, client.height + 22};
    };
    struct Case {
        char const* why;
        WindowRect client;
        WindowRect area;
        std::optional<WindowRect> want;
    };
    // Example: a 981 px wide client has a frame 983 px wide, so on a 981 x 720 area the client
    // shrinks to 979 x 698. With a client at x 700 and 800 wide, the frame ends at 1501, which is
    // 135 px past 1366, so the client moves to x 565. With a panel above, the frame's top moves to
    // 32, putting the client at 53.
    Case const cases[] = {
        {"the frame fits: left where the system put it", {100, 80, 1120, 720}, {0, 0, 1400, 900}, std::nullopt},
        {"the frame touches every edge: left alone", {1, 21, 1118, 698}, {0, 0, 1120, 720}, std::nullopt},
        {"981 x 720, the client sized to the screen: shrunk on both sides to fit its frame",
         {1, 21, 981, 720},
         {0, 0, 981, 720},
         WindowRect{1, 21, 979, 698}},
        {"1366 x 728, too low only: shorter, its width and place kept",
         {123, 21, 1120, 720},
         {0, 0, 1366, 728},
         WindowRect{123, 21, 1120, 706}},
        {"off the right edge only: moved left, its size kept",
         {700, 21, 800, 600},
         {0, 0, 1366, 728},
         WindowRect{565, 21, 800, 600}},
        {"a panel above: below it", {1, 21, 1024, 600}, {0, 32, 1024, 688}, WindowRect{1, 53, 1022, 600}},
        {"a second screen on the right: on its area, not the first screen's",
         {1921, 21, 1280, 600},
         {1920, 0, 1280, 600},
         WindowRect{1921, 21, 1278, 578}},
        {"no area reported: left alone", {1, 21, 1120, 720}, {0, 0, 0, 0}, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(fit_frame(framed(c.client), c.client, c.area), c.want);
    }
}

} // namespace
} // namespace qvlt
