#pragma once
// Everything install_update does before the hand-over: the check again, the download with its
// events, the signature check and the installer written to its own folder.

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "updates/installer_command.h"
#include "updates/installer_file.h"
#include "updates/package_download.h"
#include "updates/updater.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

struct InstallSetting {
    std::optional<std::filesystem::path> temp_root; // absent: the system's temporary folder
    std::vector<std::string> start_arguments; // as the program was started, less its path
    std::optional<std::string> system_root; // SYSTEMROOT, for msiexec
    std::uint64_t package_cap = default_package_cap; // largest package taken
    std::chrono::seconds stale_age = stale_folder_age; // folders of ours left this long are cleared
};

// Sends one event to the page ("update-state" or "update-progress").
using EventSink = std::function<void(std::string const& name, Json const& payload)>;

struct InstallReady {
    InstallerLaunch launch;
    std::filesystem::path installer;
};

// No update, an installer ready to start, or the command's whole error text ("update check
// failed: ...", "update install failed: ..."). Emits "downloading", the progress and, on a failure
// after the download began (an exception included), "failed". The package streams to a file of
// its own while it is hashed; it takes the installer's name only after its signature holds, and
// on any failure its folder is removed. A ready installer's folder holds the hand-over marker:
// the one caller hands it over at once. Folders of ours that no install uses any more are cleared
// before the new one is made (remove_stale_folders).
Task<Result<std::optional<InstallReady>>> prepare_install(Updater const& updater, platform::System const& system,
                                                          InstallSetting const& setting, EventSink const& emit);

} // namespace qvlt::updates
