// The tunnel's service state and its live peer data.

#include "platform/system.h"
#include "wireguard/commands.h"
#include "wireguard/process_failure.h"
#include "wireguard/tool_location.h"
#include "wireguard/tunnel_name.h"
#include "wireguard/tunnel_state.h"

namespace qvlt::wireguard {

// With no profile_name the service queried is "WireGuardTunnel$quorvelt". A missing sc is an
// error, while a missing service is the state "not_installed".
Result<Json> tunnel_status(Context& ctx, Args const& args)
{
    auto const name = tunnel_name(args.opt_text("profile_name"));
    auto const sc = ctx.os.find_program("sc");
    if (!sc)
        return fail("sc query failed: " + ctx.os.not_found_text());
    // sc's exit status is not tested here; read_service_state decides from both the status and the
    // text.
    auto const run = ctx.os.run_console_tool({*sc, "query", "WireGuardTunnel$" + name});
    if (!run)
        return fail("sc query failed: " + run.error_text());
    auto state = read_service_state(*run);
    if (!state)
        return std::move(state).error();
    return Json(std::move(*state));
}

// Unlike tunnel_status, this runs wg.exe and fails on any unsuccessful exit, with
// describe_process_failure's text.
Result<Json> wireguard_dump(Context& ctx, Args const& args)
{
    auto const tool = find_wg_exe(ctx.os);
    if (!tool)
        return std::move(tool).error();
    std::vector<std::string> argv{*tool, "show"};
    // Without a name wg.exe shows every tunnel; an empty name is still a name ("quorvelt").
    if (auto const& profile_name = args.opt_text("profile_name"))
        argv.push_back(sanitize_tunnel_name(*profile_name));
    auto const run = ctx.os.run_console_tool(argv);
    if (!run)
        return fail("wg launch failed: " + run.error_text());
    if (!run->status.success())
        return fail(describe_process_failure(*run));
    return Json(join_dump(*run));
}

} // namespace qvlt::wireguard
