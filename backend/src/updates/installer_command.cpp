#include "updates/installer_command.h"

namespace qvlt::updates {

std::string quote_windows_argument(std::string const& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\'); // before the closing quote
    out.push_back('"');
    return out;
}

namespace {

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
                                 std::vector<std::string> const& start_arguments,
                                 std::optional<std::string> const& system_root)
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
        launch_arguments += msi_property_escape(quote_windows_argument(argument));
    }
    std::string const program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    return {program, "/i \"" + installer_path + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                         launch_arguments + "\""};
}

} // namespace qvlt::updates
