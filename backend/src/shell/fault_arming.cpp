/*
 * Parses the QVLT_FAULTS setting item by item and arms each fault point as soon as its item is
 * read. The first bad item stops the parse, and the points armed before it stay armed. count_from
 * turns a count into an int and refuses anything that is not plain decimal digits, and zero.
 */
#include "shell/fault_arming.h"

#include "base/fault_points.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace qvlt {

namespace {

// The count's digits, saturated at the largest int; nothing for any other text, and for 0.
std::optional<int> count_from(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    long long count = 0;
    for (char const c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Clamping at every step keeps count at or below the int maximum, so count * 10 can never
        // overflow long long: "99999999999" ends as 2147483647.
        count = std::min<long long>(count * 10 + (c - '0'), std::numeric_limits<int>::max());
    }
    if (count == 0)
        return std::nullopt;
    return int(count);
}

} // namespace

std::optional<std::string> arm_fault_points(char const* setting)
{
    std::string_view rest = setting ? setting : "";
    while (!rest.empty()) {
        auto const comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // With no comma left, rest becomes empty and the loop ends after this item; a trailing
        // comma also leaves rest empty.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto const colon = item.find(':');
        std::string_view const name = item.substr(0, colon);
        auto const point = fault::point_named(name);
        if (!point)
            return "QVLT_FAULTS names no fault point `" + std::string(name) + "`";
        // An item with no colon arms once. "name:" hands count_from an empty count, which it
        // refuses.
        std::optional<int> times = 1;
        if (colon != std::string_view::npos) {
            std::string_view const count = item.substr(colon + 1);
            times = count_from(count);
            if (!times)
                return "QVLT_FAULTS gives `" + std::string(name) + "` the count `" + std::string(count) +
                       "`; a count is a whole number from 1";
        }
        fault::arm(*point, *times);
    }
    return std::nullopt;
}

} // namespace qvlt
