#pragma once
// Update endpoints: the override from the environment and the placeholders an endpoint may hold.

#include "app_config/app_config.h"
#include "http/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

// Reads the comma-separated list from QUORVELT_UPDATER_ENDPOINTS, or, when that is unset, not
// valid UTF-8 or blank, from QUORVELT_UPDATER_ENDPOINT. Every problem gives nothing: an empty
// list, or one piece that is not an absolute URL, discards the whole override.
std::optional<std::vector<http::Url>> updater_endpoints_from_env(platform::System const& system);

// The same rule on the raw values, for tests.
std::optional<std::vector<http::Url>> endpoints_override(std::optional<std::string> const& endpoints,
                                                         std::optional<std::string> const& endpoint);

// Replaces {{current_version}}, {{target}} and {{arch}}, percent-encoded spellings first.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version, std::string_view target,
                            std::string_view arch);

} // namespace qvlt::updates
