#pragma once
// The update check: asks the endpoints in order for the release manifest and decides by version
// whether the release is newer than the running program.

#include "async/task.h"
#include "base/result.h"
#include "updates/release_manifest.h"
#include "updates/updater.h"

#include <optional>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

struct AvailableUpdate {
    SemanticVersion version;
    std::optional<ReleaseDate> pub_date;
    std::optional<std::string> notes;
    PackageSource package;
};

// No update (a 204, or a release that is not newer), an update, or the check's error text (without
// the command's "update check failed: " prefix).
Task<Result<std::optional<AvailableUpdate>>> check_for_update(Updater const& updater, platform::System const& system);

} // namespace qvlt::updates
