/*
 * Builds and runs a PowerShell command that starts a tool elevated and passes its exit code back.
 * Each argument is first quoted for a Windows command line and then wrapped as a single-quoted
 * PowerShell literal; the tool path is only wrapped as a literal. run_elevated finds powershell,
 * runs the script with captured output and turns an unsuccessful status into a described failure.
 */
#include "wireguard/elevation.h"

#include "platform/windows_command_line.h"
#include "wireguard/process_failure.h"

namespace qvlt::wireguard {

// Doubles ' and each of the three-byte typographic quotes U+2018 to U+201B, keeping their bytes,
// so none of them can close the literal: "it's" becomes "it''s".
std::string powershell_quote(std::string_view text)
{
    // ' is one byte; U+2018 to U+201B are E2 80 98 to E2 80 9B.
    std::string quoted;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            quoted += "''";
        } else if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
                   static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            auto const quote = text.substr(i, 3);
            quoted += quote;
            quoted += quote;
            // Skips the two remaining bytes of the three-byte quote; the loop's ++i passes the
            // last one.
            i += 2;
        } else {
            quoted += text[i];
        }
    }
    return quoted;
}

std::string powershell_literal(std::string_view text) { return "'" + powershell_quote(text) + "'"; }

std::vector<std::string> quote_powershell_arguments(std::vector<std::string> const& arguments)
{
    std::vector<std::string> literals;
    for (auto const& argument : arguments)
        literals.push_back(powershell_literal(platform::quote_windows_argument(argument)));
    return literals;
}

std::string elevation_script(std::string_view tool_path_text, std::vector<std::string> const& arguments)
{
    std::string list;
    for (auto const& literal : quote_powershell_arguments(arguments)) {
        if (!list.empty())
            list += ", ";
        list += literal;
    }
    // 'Stop' turns a failed Start-Process into a script error instead of continuing; -Wait
    // -PassThru gives the process object whose ExitCode becomes PowerShell's own exit status.
    return "$ErrorActionPreference='Stop'; $p=Start-Process -FilePath " + powershell_literal(tool_path_text) +
           " -ArgumentList @(" + list + ") -Verb RunAs -Wait -PassThru; exit $p.ExitCode";
}

std::vector<std::string> elevation_arguments(std::string const& script)
{
    // -NoProfile keeps profile scripts out of the run, and -NonInteractive prevents PowerShell
    // from prompting on the console.
    return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
}

Result<void> run_elevated(platform::System& os, std::string const& tool_path, std::vector<std::string> const& arguments)
{
    auto const powershell = os.find_program("powershell");
    if (!powershell)
        return fail("elevated wireguard launch failed: " + os.not_found_text());
    std::vector<std::string> argv{*powershell};
    // The tool path is converted with path_text before being quoted into the script.
    for (auto& argument : elevation_arguments(elevation_script(os.path_text(tool_path), arguments)))
        argv.push_back(std::move(argument));
    auto const run = os.run_captured(argv);
    if (!run)
        return fail("elevated wireguard launch failed: " + run.error_text());
    if (run->status.success())
        return {};
    return fail(describe_process_failure(*run));
}

} // namespace qvlt::wireguard
