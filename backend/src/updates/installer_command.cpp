/*
 * Builds the program and the one parameter text that start a verified installer. NSIS is started
 * directly with its own flags, then each start argument quoted for the Windows command line. MSI
 * goes through msiexec, with the start arguments collected into one quoted LAUNCHAPPARGS value.
 */
#include "updates/installer_command.h"

#include "platform/windows_command_line.h"

namespace qvlt::updates {

namespace {

using platform::quote_windows_argument;

// Inside a quoted MSI property value a double quote is written twice.
std::string msi_property_escape(std::string const& text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '"')
            out.push_back('"');
    }
    return out;
}

} // namespace

InstallerLaunch installer_launch(InstallerKind kind, std::string const& installer_path,
                                 std::vector<std::string> const& start_arguments, std::optional<std::string> const& system_root)
{
    if (kind == InstallerKind::Nsis) {
        std::string parameters = "/P /R /UPDATE /ARGS";
        for (auto const& argument : start_arguments)
            parameters += " " + quote_windows_argument(argument);
        return {installer_path, parameters};
    }
    std::string launch_arguments;
    for (auto const& argument : start_arguments) {
        if (!launch_arguments.empty())
            launch_arguments += " ";
        // The order matters: the argument is quoted for the command line first, then each double
        // quote is doubled. A quoted "a b" is written ""a b"", so the outer quotes around
        // LAUNCHAPPARGS are never closed early.
        launch_arguments += msi_property_escape(quote_windows_argument(argument));
    }
    std::string const program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    return {program, "/i \"" + installer_path + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                         launch_arguments + "\""};
}

} // namespace qvlt::updates
