// Saving the page's profile text and showing the profile folder.

#include "base/text.h"
#include "platform/system.h"
#include "wireguard/commands.h"
#include "wireguard/profile_folder.h"

namespace qvlt::wireguard {

// The name is checked before the folder is looked up or created, so a blank profile or refused
// name leaves the disk untouched.
Result<Json> save_profile(Context& ctx, Args const& args)
{
    auto const& profile = args.text("profile");
    if (is_blank(profile))
        return fail("profile content is required");
    auto const name = profile_tunnel_name(ctx, args.opt_text("profile_name"));
    if (!name)
        return std::move(name).error();
    auto const folder = profile_dir(ctx);
    if (!folder)
        return std::move(folder).error();
    // The folder may not exist on the first save, so it is created on every save.
    if (auto made = ctx.os.create_directories(*folder); !made)
        return fail("create profile dir failed: " + made.error_text());
    auto const file = profile_file(ctx, *folder, *name);
    // The text is written exactly as the page built it: it is WireGuard's configuration format.
    if (auto written = ctx.os.write_private_file(file, profile); !written)
        return fail("write profile failed: " + written.error_text());
    // Returns the written file's path for display, e.g. ending in "wireguard" and "quorvelt.conf"
    // when profile_name is absent.
    return Json(ctx.os.path_text(file));
}

// The folder is created first, so it can be opened before any profile has been saved.
Result<Json> open_profile_folder(Context& ctx, Args const& args)
{
    auto const folder = profile_dir(ctx);
    if (!folder)
        return std::move(folder).error();
    if (auto made = ctx.os.create_directories(*folder); !made)
        return fail("create profile dir failed: " + made.error_text());
    auto const status = ctx.os.open_folder(*folder);
    if (!status)
        return fail("open folder failed: " + status.error_text());
    // There are two failures: the opener could not be started, or it ran and exited
    // unsuccessfully, reported with its status text.
    if (!status->success())
        return fail("open folder exited with " + platform::describe(*status));
    return Json(ctx.os.path_text(*folder));
}

} // namespace qvlt::wireguard
