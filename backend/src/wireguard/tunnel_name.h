#pragma once
// One name per tunnel: the stem of its profile file, the suffix of its service, the argument of its
// removal and of the live-data query.

#include <optional>
#include <string>
#include <string_view>

namespace qvlt::wireguard {

// a-z, 0-9, "-" and "_" only, never starting or ending with "-": ASCII capitals are lowered, every
// other character (each non-ASCII one counting once) becomes "-", runs are kept, the ends are
// stripped of "-", and nothing left gives "quorvelt".
std::string sanitize_tunnel_name(std::string_view text);

// The name of the page's `profile_name`, "quorvelt" when it is absent.
std::string tunnel_name(std::optional<std::string> const& profile_name);

} // namespace qvlt::wireguard
