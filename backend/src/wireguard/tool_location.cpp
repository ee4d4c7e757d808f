/*
 * Searches for the WireGuard tools anew on each call. find_wireguard_exe and find_wg_exe differ
 * only in their ToolSpec and in whether a missing tool is an error.
 */
#include "wireguard/tool_location.h"

#include "base/text.h"
#include "wireguard/commands.h"

namespace qvlt::wireguard {

std::optional<std::string> find_tool(platform::System const& os, ToolSpec const& tool)
{
    // The variable wins only if it is valid UTF-8, non-empty and names an existing path; otherwise
    // the search goes on without complaint.
    if (auto const chosen = os.env(tool.variable);
        chosen && is_valid_utf8(*chosen) && !chosen->empty() && os.path_exists(*chosen))
        return *chosen;
    auto const style = os.path_style();
    if (style == platform::PathStyle::Windows && os.path_exists(tool.default_location))
        return std::string(tool.default_location);
    auto const path = os.env("PATH");
    // An unset or non-UTF-8 PATH ends the search with nothing found.
    if (!path || !is_valid_utf8(*path))
        return std::nullopt;
    for (auto const& folder : platform::split_search_path(*path, style)) {
        if (!platform::is_absolute_path(folder, style))
            continue;
        auto candidate = platform::join_path(folder, tool.file_name, style);
        if (os.path_exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> find_wireguard_exe(platform::System const& os) { return find_tool(os, wireguard_tool); }

Result<std::string> find_wg_exe(platform::System const& os)
{
    auto found = find_tool(os, wg_tool);
    if (!found)
        return fail("wg.exe not found; install WireGuard or set WG_EXE");
    return std::move(*found);
}

Result<Json> wireguard_status(Context& ctx, Args const& args)
{
    auto const found = find_wireguard_exe(ctx.os);
    Json status = Json::object();
    status["installed"] = found.has_value();
    // With no tool found, the answer is {"installed": false, "path": null}.
    status["path"] = found ? Json(ctx.os.path_text(*found)) : Json(nullptr);
    return status;
}

} // namespace qvlt::wireguard
