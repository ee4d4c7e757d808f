#pragma once
// Downloads a release package into its file, hashing it on the way and reporting every received
// chunk. Memory does not grow with the package.

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "updates/updater.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

class InstallerFile;

// A package larger than this is refused when its server announces no size (a parameter so tests
// need not send gigabytes).
inline constexpr std::uint64_t default_package_cap = std::uint64_t(2) << 30;

struct DownloadedPackage {
    std::uint64_t size = 0;
    std::array<std::uint8_t, 8> head{}; // the first bytes, which tell the kind
    std::size_t head_size = 0;
    std::optional<std::array<std::uint8_t, 64>> digest; // BLAKE2b-512, when asked for
};

struct PackageTarget {
    InstallerFile* file = nullptr; // receives the package under its neutral name
    bool hash = true; // BLAKE2b-512 on the way, for a prehashed signature
    std::uint64_t cap = default_package_cap;
};

// GET `url` (http or https: the signature protects the bytes). `on_progress` receives the
// "update-progress" payload of each chunk, before the chunk is kept; a failure there is ignored.
// A status outside 200 to 299 fails with "`Download request failed with status: 404 Not Found`"
// before any chunk and before any file is made. A body longer than its Content-Length, or than the
// cap when none is announced (or an announced size above the cap), fails with the client's
// "read failed: response body too large for url (URL)". The package file is closed on success; on
// failure the target's folder is removed.
Task<Result<DownloadedPackage>> download_package(Updater const& updater, platform::System const& system, std::string const& url,
                                                 PackageTarget const& target,
                                                 std::function<void(Json const&)> const& on_progress);

} // namespace qvlt::updates
