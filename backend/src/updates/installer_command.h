#pragma once
// The command line an installer is started with through the system's "open" action. Pure.

#include "updates/installer_package.h"

#include <optional>
#include <string>
#include <vector>

namespace qvlt::updates {

struct InstallerLaunch {
    std::string program; // the file handed to the "open" action
    std::string parameters; // one text, parts joined by single spaces
};

// NSIS, passive: "/P /R /UPDATE /ARGS" and the start arguments, each quoted for the Windows
// command line when it needs it, so that an argument can neither split nor add installer options.
// MSI, passive: msiexec with "/i", the package, "/passive /promptrestart AUTOLAUNCHAPP=True" and
// LAUNCHAPPARGS holding the start arguments. `system_root` is SYSTEMROOT when set.
InstallerLaunch installer_launch(InstallerKind kind, std::string const& installer_path,
                                 std::vector<std::string> const& start_arguments, std::optional<std::string> const& system_root);

} // namespace qvlt::updates
