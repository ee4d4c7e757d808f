#pragma once
// Reading a tunnel's state from the service control tool and joining wg.exe's output. Pure.

#include "base/result.h"
#include "platform/system.h"

#include <string>

namespace qvlt::wireguard {

// "not_installed", "running", "stopped" or "unknown" from `sc query`'s run, or the error
// "status failed: {}" with its trimmed output when the state cannot be told and the tool failed.
Result<std::string> read_service_state(platform::ProcessResult const& run);

// The trimmed output and the trimmed error text of a successful wg.exe run, joined by a line feed
// when both are there.
std::string join_dump(platform::ProcessResult const& run);

} // namespace qvlt::wireguard
