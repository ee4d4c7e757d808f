#pragma once
// Where a window opens on a screen, apart from the windowing toolkit that reports the screen.

#include <optional>

namespace qvlt {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(WindowRect const&) const = default;
};

struct WindowPlacement {
    int width = 0;
    int height = 0;
    // Unset: the system places the window (it fits the area as configured).
    std::optional<WindowRect> on_area;
    bool operator==(WindowPlacement const&) const = default;
};

// The window opens at its configured size where the screen's available area holds it, and the
// system places it. On a smaller area it opens at the largest size that fits, each side cut to
// the area's, at the area's top left corner, so that all of it is on the screen. An empty area
// (the system reports none) changes nothing.
WindowPlacement place_window(int width, int height, WindowRect area);

} // namespace qvlt
