#pragma once
// Finding WireGuard's two tools: the tool's environment variable, then its default location
// (Windows only), then the PATH entries. Nothing is cached.

#include "base/result.h"
#include "platform/system.h"

#include <optional>
#include <string>

namespace qvlt::wireguard {

struct ToolSpec {
    char const* variable; // taken as given, a relative path included
    char const* default_location; // a fixed text; only looked at on Windows
    char const* file_name; // joined to each absolute PATH entry
};

inline constexpr ToolSpec wireguard_tool{"WIREGUARD_EXE", "C:\\Program Files\\WireGuard\\wireguard.exe", "wireguard.exe"};
inline constexpr ToolSpec wg_tool{"WG_EXE", "C:\\Program Files\\WireGuard\\wg.exe", "wg.exe"};

// "Exists" is a metadata query, so a folder of that name is found too (and fails to start later).
// Empty and relative PATH entries are skipped: they would name the working folder, and a tool
// planted there would be run and then offered the elevation prompt.
std::optional<std::string> find_tool(platform::System const& os, ToolSpec const& tool);

std::optional<std::string> find_wireguard_exe(platform::System const& os);

// Error "wg.exe not found; install WireGuard or set WG_EXE".
Result<std::string> find_wg_exe(platform::System const& os);

} // namespace qvlt::wireguard
