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

} // namespace qvlt
