// Whether a newer release exists: the answer the page's update card shows.

#include "platform/system.h"
#include "updates/commands.h"
#include "updates/installer_file.h"
#include "updates/update_check.h"

namespace qvlt::updates {

Task<Result<Json>> check_update(Context& ctx, Args const& args)
{
    // What ended downloads left in the temporary folder goes whatever the check finds.
    remove_stale_folders(ctx.config.product_name, ctx.os);
    auto updater = build_updater(ctx.config, ctx.os);
    if (!updater)
        co_return std::move(updater).error();
    auto update = co_await check_for_update(*updater, ctx.os);
    if (!update)
        co_return fail("update check failed: " + update.error_text());
    Json result = Json::object();
    result["available"] = update->has_value();
    result["version"] = nullptr;
    result["date"] = nullptr;
    result["body"] = nullptr;
    if (auto const& found = *update) {
        result["version"] = to_text(found->version);
        if (found->pub_date)
            result["date"] = format_release_date(*found->pub_date);
        if (found->notes)
            result["body"] = *found->notes;
    }
    co_return result;
}

} // namespace qvlt::updates
