/*
 * Builds the paths that the save, connect and status commands share. profile_dir gives the folder,
 * profile_tunnel_name the checked name, and profile_file joins them as NAME.conf; nothing here
 * touches the disk.
 */
#include "wireguard/profile_folder.h"

#include "app_config/app_config.h"
#include "platform/system.h"
#include "wireguard/tunnel_name.h"

namespace qvlt::wireguard {

Result<std::string> profile_dir(Context const& ctx)
{
    auto base = ctx.os.app_data_dir(ctx.config.identifier);
    if (!base)
        return fail("app data dir unavailable: " + base.error_text());
    return platform::join_path(*base, "wireguard", ctx.os.path_style());
}

Result<std::string> profile_tunnel_name(Context const& ctx, std::optional<std::string> const& profile_name)
{
    auto name = tunnel_name(profile_name);
    if (ctx.os.path_style() == platform::PathStyle::Windows && platform::is_reserved_device_name(name))
        return fail("profile name " + profile_name.value_or(name) + " is reserved on Windows; choose another name");
    return name;
}

std::string profile_file(Context const& ctx, std::string const& folder, std::string const& name)
{
    return platform::join_path(folder, name + ".conf", ctx.os.path_style());
}

} // namespace qvlt::wireguard
