/*
 * Fits a window to a screen's available area. place_window works from the configured size before
 * the window shows, and fit_frame works after it shows, from the frame and client rectangles the
 * system reports.
 */
#include "shell/window_placement.h"

#include <algorithm>

namespace qvlt {

WindowPlacement place_window(int width, int height, WindowRect area)
{
    if (area.width <= 0 || area.height <= 0 || (width <= area.width && height <= area.height))
        return {width, height, std::nullopt};
    int const fitted_width = std::min(width, area.width);
    int const fitted_height = std::min(height, area.height);
    return {fitted_width, fitted_height, WindowRect{area.x, area.y, fitted_width, fitted_height}};
}

std::optional<WindowRect> fit_frame(WindowRect frame, WindowRect client, WindowRect area)
{
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    if (frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
        frame.y + frame.height <= area.y + area.height)
        return std::nullopt;
    // The frame's edges are the gaps around the client. A frame (0,-30,1000,830) around a client
    // (8,0,984,792) gives left 8, top 30, right 8 and bottom 8.
    int const left = client.x - frame.x;
    int const top = client.y - frame.y;
    int const right = frame.x + frame.width - (client.x + client.width);
    int const bottom = frame.y + frame.height - (client.y + client.height);
    int const width = std::min(frame.width, area.width);
    int const height = std::min(frame.height, area.height);
    // The width was already cut to the area's, so the clamp's upper bound never falls below
    // area.x.
    int const x = std::clamp(frame.x, area.x, area.x + area.width - width);
    int const y = std::clamp(frame.y, area.y, area.y + area.height - height);
    // The floor of 1 keeps the client size positive when the frame's edges are wider than the cut
    // frame.
    return WindowRect{x + left, y + top, std::max(1, width - left - right), std::max(1, height - top - bottom)};
}

} // namespace qvlt
