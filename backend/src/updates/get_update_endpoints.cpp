// The update endpoints the environment puts in force, for the page's update card. The https rule
// is not applied here: an override the updater refuses is still listed.

#include "platform/system.h"
#include "updates/commands.h"
#include "updates/update_endpoints.h"

namespace qvlt::updates {

Result<Json> get_update_endpoints(Context& ctx, Args const& args)
{
    Json list = Json::array();
    if (auto endpoints = updater_endpoints_from_env(ctx.os))
        for (auto const& url : *endpoints)
            list.push_back(url.serialize());
    return list;
}

} // namespace qvlt::updates
