// The service's announcements. Whatever the service answers gives a list (empty for an error status
// without one, an unreadable body or a missing list); only a request that cannot be sent or a body
// that cannot be read fails, which the page takes for "offline".

#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"

namespace qvlt::control_plane {

Task<Result<BodyValue>> fetch_announcements(Context& ctx, Args const& args)
{
    // A blank address is not refused here: it gives the empty list.
    auto const base = base_url_argument(args);
    if (!base)
        co_return Json::array();

    auto client = http::make_http_client(ctx.os);
    // The limit is only asked for: every announcement the service answers is passed on.
    auto read = co_await get_json<AnnouncementsResponse>(*client, *base + "/v1/announcements?limit=3");
    if (!read)
        co_return std::move(read).error();
    if (!read->record || !read->record->announcements)
        co_return Json::array();
    co_return records_answer(*read->record->announcements);
}

} // namespace qvlt::control_plane
