#pragma once
// The one rule every control-plane command applies to the base URL the page typed.

#include <string>
#include <string_view>

namespace qvlt::control_plane {

// Trims Unicode White_Space from both ends, then removes every trailing "/". There is no second
// trim: a blank uncovered by the removed slashes stays. The result may be empty.
std::string normalize_base_url(std::string_view text);

} // namespace qvlt::control_plane
