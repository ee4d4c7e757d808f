#pragma once
// Where profile files live: the folder "wireguard" in the user's application data folder of the
// application identifier.

#include "base/result.h"
#include "commands/context.h"

#include <optional>
#include <string>

namespace qvlt::wireguard {

// The folder's path; nothing is created. Error "app data dir unavailable: {}".
Result<std::string> profile_dir(Context const& ctx);

// The tunnel name of the page's `profile_name` (tunnel_name), for a command that goes on to its
// profile file. On Windows a name that is a device name there (platform::is_reserved_device_name:
// con, nul, com1 and the like) would name the device, not a file, in every folder: it is refused
// before any file call with "profile name NAME is reserved on Windows; choose another name", NAME
// as the page gave it. Other systems take every name.
Result<std::string> profile_tunnel_name(Context const& ctx, std::optional<std::string> const& profile_name);

// The profile file of a tunnel in that folder.
std::string profile_file(Context const& ctx, std::string const& folder, std::string const& name);

} // namespace qvlt::wireguard
