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

// Once the window shows, the system has drawn its frame (a window manager's title bar and borders)
// around `client`; `frame` is the whole of it, both in the area's coordinates. Where the frame does
// not lie wholly on `area`, the client rectangle that makes it: each side of the frame cut to the
// area's, then moved onto it, the frame's own edges kept. Unset when the frame lies on the area
// already (the window stays where the system put it) or when the area is empty.
std::optional<WindowRect> fit_frame(WindowRect frame, WindowRect client, WindowRect area);

} // namespace qvlt
