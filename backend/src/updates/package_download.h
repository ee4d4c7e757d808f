#pragma once
// Downloads a release package into memory, reporting every received chunk.

#include "shell/json.h"
#include "shell/result.h"
#include "shell/task.h"
#include "updates/updater.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

// GET `url` (http or https: the signature protects the bytes), no size limit. `on_progress`
// receives the "update-progress" payload of each chunk, before the chunk is kept. A status outside
// 200 to 299 fails with "`Download request failed with status: 404 Not Found`" before any chunk.
Task<Result<std::vector<std::uint8_t>>> download_package(Updater const& updater, platform::System const& system,
                                                   std::string const& url,
                                                   std::function<void(Json const&)> const& on_progress);

} // namespace qvlt::updates
