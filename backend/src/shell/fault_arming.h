#pragma once
// The tests' way into a running program's fault points (base/fault_points.h): QVLT_FAULTS, read by
// qvlt-invoke and the program at their start.

#include <optional>
#include <string>

namespace qvlt {

// Arms the fault points that `setting` names, "POINT:COUNT,..." (COUNT left out is 1), in order.
// Returns the first name that is no fault point, the ones before it armed; nothing when every name
// was one, or `setting` is null.
std::optional<std::string> arm_fault_points(char const* setting);

} // namespace qvlt
