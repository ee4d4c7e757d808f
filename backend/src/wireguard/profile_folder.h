#pragma once
// Where profile files live: the folder "wireguard" in the user's application data folder of the
// application identifier.

#include "base/result.h"
#include "commands/context.h"

#include <string>

namespace qvlt::wireguard {

// The folder's path; nothing is created. Error "app data dir unavailable: {}".
Result<std::string> profile_dir(Context const& ctx);

// The profile file of a tunnel in that folder.
std::string profile_file(Context const& ctx, std::string const& folder, std::string const& name);

} // namespace qvlt::wireguard
