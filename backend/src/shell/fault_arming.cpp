#include "shell/fault_arming.h"

#include "base/fault_points.h"

#include <cstdlib>
#include <string_view>

namespace qvlt {

std::optional<std::string> arm_fault_points(char const* setting)
{
    std::string_view rest = setting ? setting : "";
    while (!rest.empty()) {
        auto const comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto const colon = item.find(':');
        std::string_view const name = item.substr(0, colon);
        int const times = colon == std::string_view::npos ? 1 : std::atoi(std::string(item.substr(colon + 1)).c_str());
        auto const point = fault::point_named(name);
        if (!point)
            return std::string(name);
        fault::arm(*point, times);
    }
    return std::nullopt;
}

} // namespace qvlt
