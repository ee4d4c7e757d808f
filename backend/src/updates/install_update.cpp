// Downloads, verifies and starts a newer release. On success the program ends with exit code 0
// and the page's call never answers.

#include "commands/host.h"
#include "platform/system.h"
#include "updates/commands.h"
#include "updates/install_flow.h"

#include <cstdlib>

namespace qvlt::updates {

namespace {

// The host ends the event loop and tears down the view, page and profile on the UI thread (local
// storage is written only then) before it starts the installer; this worker waits for the end.
[[noreturn]] void hand_over(Context& ctx, InstallerLaunch launch)
{
    ctx.host.exit_for_installer([&ctx, launch] {
        // Nothing is left to report to: the result of the start is not looked at.
        (void)ctx.os.open_with_parameters(launch.program, launch.parameters);
    });
    // Not reached. GCC without optimisation does not carry [[noreturn]] through a virtual call.
    std::abort();
}

} // namespace

Task<Result<Json>> install_update(Context& ctx, Args const& args)
{
    auto updater = build_updater(ctx.config, ctx.os);
    if (!updater)
        co_return std::move(updater).error();
    InstallSetting setting;
    setting.start_arguments = ctx.host.start_arguments();
    if (auto root = ctx.os.env("SYSTEMROOT"); root && !root->empty())
        setting.system_root = *root;
    auto ready = co_await prepare_install(
        *updater, ctx.os, setting, [&ctx](std::string const& name, Json const& payload) { ctx.host.emit_event(name, payload); });
    if (!ready)
        co_return std::move(ready).error();
    if (!*ready)
        co_return Json("no update available");
    hand_over(ctx, std::move((*ready)->launch));
}

} // namespace qvlt::updates
