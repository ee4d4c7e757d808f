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
        EXPECT_EQ(place_window(1120, 720, c.area), c.want);
    }
}

} // namespace
} // namespace qvlt
