// The edge fleet: the full list (with the administrator token) and the per-region summary. Both
// read the body before looking at the status, report a failed status by its status text alone
// (never the body) and an unreadable success body by a fixed text.

#include "base/text.h"
#include "control_plane/base_url.h"
#include "control_plane/call.h"
#include "control_plane/commands.h"

namespace qvlt::control_plane {

Task<Result<BodyValue>> fetch_edges(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();

    auto client = http::make_http_client(ctx.os);
    auto request = http::Request::get(*base + "/v1/edges");
    // The token is never required: an absent or blank one only leaves the header out.
    if (auto const token = trim(args.opt_text("admin_token").value_or("")); !token.empty())
        request.header("X-Admin-Token", token, true);
    auto response = co_await client->send(request);
    if (!response)
        co_return std::move(response).error();
    // The records are written over the body's own bytes as they are read: the body is the only
    // copy of the list in memory, and no record is built.
    auto edges = rewritten_answer<EdgeListResponse>(std::move(response->body));
    if (response->status < 200 || response->status > 299)
        co_return fail("edge list failed: " + http::status_text(response->status));
    if (!edges)
        co_return fail("edge list empty");
    co_return std::move(*edges);
}

Task<Result<BodyValue>> fetch_edge_summary(Context& ctx, Args const& args)
{
    auto base = base_url_argument(args);
    if (!base)
        co_return std::move(base).error();

    auto client = http::make_http_client(ctx.os);
    auto read = co_await get_json<EdgeSummaryResponse>(*client, *base + "/v1/edges/summary");
    if (!read)
        co_return std::move(read).error();
    if (read->status < 200 || read->status > 299)
        co_return fail("edge summary failed: " + http::status_text(read->status));
    if (!read->record)
        co_return fail("edge summary empty");
    co_return record_answer(*read->record);
}

} // namespace qvlt::control_plane
