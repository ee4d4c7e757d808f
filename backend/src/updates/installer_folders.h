#pragma once
// The folders that the installs of this program leave in the temporary folder, and their removal
// once no install uses them. Needs no random source, so that the Windows tests link it.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace qvlt::platform {
class System;
}

namespace qvlt::updates {

// A folder of ours is cleared once nothing in it (nor the folder) changed for this long, when
// nothing better tells that it is no longer used: a live download writes every few seconds and
// fails after two minutes without data, and an installer is started moments after it gets its name.
inline constexpr std::chrono::minutes stale_folder_age{10};

// Written into a folder just before its installer is handed over. The program then ends, while the
// installer may still run from the folder or start the program again; so the ended process no
// longer tells that the folder is unused, and the folder is left to the age.
inline constexpr char handed_over_marker[] = "handed-over";

// Removes the folders of ours under `temp_root` that no install uses any more, and leaves
// everything else there alone (other names, a link in our name):
// - "{product}-{version}-{16 hex}-pid{id}": never while the process that made it runs. Once it has
//   ended (no process holds the id, or its holder started after the folder last changed, so the
//   id was given out again), at once, unless the folder holds the hand-over marker;
// - a folder this process made (remember_own_folder): never, whatever the clock says. Set back by
//   more than the start tolerance after the start, it would make this process seem to have started
//   after its own folder last changed, so that its id seemed given out again;
// - a marked folder whose maker has ended, and "{product}-{version}-{16 hex}" (made by earlier
//   versions, which wrote no id): after `age` without a change.
void remove_stale_folders(std::filesystem::path const& temp_root, std::string const& product_name, platform::System const& system,
                          std::chrono::seconds age = stale_folder_age);

// The same under the system's temporary folder, for the program's start and every update check.
// Never fails and never throws: nothing is done when the folder cannot be had or read.
void remove_stale_folders(std::string const& product_name, platform::System const& system) noexcept;

// The names of the folders this process made for its installs, which the sweep never removes:
// remembered once made, forgotten once removed. Any thread.
void remember_own_folder(std::string const& name);
void forget_own_folder(std::string_view name) noexcept;

} // namespace qvlt::updates
