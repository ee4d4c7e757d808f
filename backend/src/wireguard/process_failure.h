#pragma once
// What a failed tool run tells the page, and whether it reads like a refusal for want of rights.

#include "platform/system.h"

#include <string>
#include <string_view>

namespace qvlt::wireguard {

// The trimmed error text, " | " and the trimmed output text (either alone when the other is
// blank), or "wireguard exited with status {}" with the exit-status text when both are blank.
std::string describe_process_failure(platform::ProcessResult const& result);

// True when the text, lower-cased by Unicode rules, holds one of the phrases Windows uses for a
// refusal that elevation would lift (English and Chinese), as plain substrings.
bool is_elevation_error(std::string_view text);

} // namespace qvlt::wireguard
