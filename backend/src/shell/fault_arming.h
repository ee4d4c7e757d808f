#pragma once
// The tests' way into a running program's fault points (base/fault_points.h): QVLT_FAULTS, read by
// qvlt-invoke and the program at their start.

#include <optional>
#include <string>

namespace qvlt {

// Arms the fault points that `setting` names, "POINT:COUNT,..." (COUNT left out is 1), in order.
// Returns the line that refuses the first item with no fault point's name or no count, the ones
// before it armed; nothing when every item was sound, or `setting` is null. A count is a whole
// number from 1, in decimal digits alone; one past what an int holds arms the point for good.
std::optional<std::string> arm_fault_points(char const* setting);

} // namespace qvlt
