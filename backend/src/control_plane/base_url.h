#pragma once
// The one rule every control-plane command applies to the base URL the page typed.

#include "base/result.h"

#include <string>
#include <string_view>

namespace qvlt {
class Args;
}

namespace qvlt::control_plane {

// Trims Unicode White_Space from both ends, then removes every trailing "/". There is no second
// trim: a blank uncovered by the removed slashes stays. The result may be empty.
std::string normalize_base_url(std::string_view text);

// The command's "base_url" argument, normalised. Nothing left of it fails with "control plane url
// is required", the text every command that needs the address answers.
Result<std::string> base_url_argument(Args const& args);

} // namespace qvlt::control_plane
