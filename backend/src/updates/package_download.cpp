#include "updates/package_download.h"

#include "control_plane/call.h"
#include "updates/download_progress.h"

#include <limits>
#include <optional>

namespace qvlt::updates {

Task<Result<std::vector<std::uint8_t>>> download_package(Updater const& updater, platform::System const& system,
                                                   std::string const& url,
                                                   std::function<void(Json const&)> const& on_progress)
{
    auto options = updater.client_options;
    options.https_only = false;
    options.body_limit = std::numeric_limits<std::size_t>::max();
    options.total_limit.reset(); // a large package may take long; only the stall and speed limits apply
    auto client = control_plane::make_http_client(system, options);

    auto request = control_plane::Request::get(url);
    request.header("Accept", "application/octet-stream", false);
    request.header("User-Agent", updater.user_agent(), false);

    std::vector<std::uint8_t> package;
    std::optional<DownloadProgress> progress;
    control_plane::StreamHandler handler;
    handler.on_head = [&](control_plane::StreamHead const& head) -> Result<void> {
        if (head.status < 200 || head.status > 299)
            return fail("`Download request failed with status: " + control_plane::status_text(head.status) + "`");
        progress.emplace(head.content_length);
        // One allocation when the size is announced, so the buffer never holds two copies while it
        // grows; a size beyond what memory can hold is left to grow as the bytes really arrive.
        if (head.content_length && *head.content_length <= (std::uint64_t(4) << 30))
            package.reserve(static_cast<std::size_t>(*head.content_length));
        return {};
    };
    handler.on_chunk = [&](std::string_view bytes) -> Result<void> {
        on_progress(progress->add_chunk(bytes.size()));
        package.insert(package.end(), reinterpret_cast<std::uint8_t const*>(bytes.data()),
                       reinterpret_cast<std::uint8_t const*>(bytes.data()) + bytes.size());
        return {};
    };
    auto streamed = co_await client->stream(request, handler);
    if (!streamed)
        co_return streamed.error();
    co_return package;
}

} // namespace qvlt::updates
