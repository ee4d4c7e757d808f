// Installing and removing a tunnel's service with wireguard.exe, retried once through the
// elevation prompt when the tool's failure reads like a refusal for want of rights.

#include "platform/system.h"
#include "wireguard/commands.h"
#include "wireguard/elevation.h"
#include "wireguard/process_failure.h"
#include "wireguard/profile_folder.h"
#include "wireguard/tool_location.h"
#include "wireguard/tunnel_name.h"

namespace qvlt::wireguard {

namespace {

char const* const wireguard_missing = "wireguard.exe not found; install WireGuard or set WIREGUARD_EXE";

Result<Json> run_tool(platform::System& os, std::string const& tool, std::vector<std::string> const& arguments,
                      std::string const& success)
{
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto const run = os.run_console_tool(argv);
    if (!run)
        return fail("wireguard launch failed: " + run.error_text());
    if (run->status.success())
        return Json(success);
    auto description = describe_process_failure(*run);
    if (!is_elevation_error(description))
        return fail(std::move(description));
    // One elevated attempt; its failure is the answer and is not tested for refusal again.
    if (auto elevated = run_elevated(os, tool, arguments); !elevated)
        return std::move(elevated).error();
    return Json(success);
}

} // namespace

Result<Json> connect_tunnel(Context& ctx, Args const& args)
{
    auto const name = profile_tunnel_name(ctx, args.opt_text("profile_name"));
    if (!name)
        return std::move(name).error();
    auto const folder = profile_dir(ctx);
    if (!folder)
        return std::move(folder).error();
    auto const file = profile_file(ctx, *folder, *name);
    if (!ctx.os.path_exists(file))
        return fail("profile not found; save profile first");
    auto const tool = find_wireguard_exe(ctx.os);
    if (!tool)
        return fail(wireguard_missing);
    return run_tool(ctx.os, *tool, {"/installtunnelservice", ctx.os.path_text(file)}, "tunnel service installed: " + *name);
}

Result<Json> disconnect_tunnel(Context& ctx, Args const& args)
{
    auto const name = tunnel_name(args.opt_text("profile_name"));
    auto const tool = find_wireguard_exe(ctx.os);
    if (!tool)
        return fail(wireguard_missing);
    return run_tool(ctx.os, *tool, {"/uninstalltunnelservice", name}, "tunnel service removed: " + name);
}

} // namespace qvlt::wireguard
