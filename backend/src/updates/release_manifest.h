#pragma once
// The release manifest an update endpoint serves: its version, notes, publication time and where
// the package for each platform lies with its signature. Pure.

#include "app_config/app_config.h"
#include "base/json.h"
#include "base/result.h"
#include "updates/release_date.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvlt::updates {

struct PackageSource {
    std::string url; // an absolute URL as the manifest wrote it
    std::string signature; // base64 text of the minisign signature file
};

struct ReleaseManifest {
    SemanticVersion version;
    std::optional<std::string> notes;
    std::optional<ReleaseDate> pub_date;
    // In document order. When present, the top-level url and signature are not read at all.
    std::optional<std::vector<std::pair<std::string, PackageSource>>> platforms;
    std::optional<PackageSource> package; // the top-level url and signature, without platforms
};

// Converts a parsed answer body. Fields are checked in this order: version, notes, pub_date,
// platforms (each entry's url, then signature), then url and signature when platforms is absent.
// A JSON null counts as absent for the optional fields.
Result<ReleaseManifest> parse_release_manifest(Json const& body);

// The package for `platform_key` ("windows-x86_64"): the platforms entry matched exactly, or the
// top-level one when the manifest lists no platforms.
Result<PackageSource> package_for(ReleaseManifest const& manifest, std::string_view platform_key);

} // namespace qvlt::updates
