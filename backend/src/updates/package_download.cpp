#include "updates/package_download.h"

#include "http/status_text.h"
#include "updates/download_progress.h"
#include "updates/installer_file.h"
#include "updates/minisign.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

namespace qvlt::updates {

namespace {

// Receives the answer through the client's two callbacks (one at a time, on whichever thread the
// client runs them): checks the status and size, then counts, hashes and writes each chunk.
class PackageSink {
public:
    PackageSink(PackageTarget const& target, std::function<void(Json const&)> const& on_progress)
        : m_target(target), m_on_progress(on_progress)
    {
        if (target.hash)
            m_digest.emplace();
    }

    http::StreamHandler handler()
    {
        http::StreamHandler handler;
        handler.on_head = [this](http::StreamHead const& head) { return guarded([&] { return on_head(head); }); };
        handler.on_chunk = [this](std::string_view bytes) { return guarded([&] { return on_chunk(bytes); }); };
        return handler;
    }

    Result<DownloadedPackage> finish(http::StreamHead const& head)
    {
        if (!m_opened) {
            // A client that answered without calling back for the head: judge the head now.
            if (auto accepted = guarded([&] { return on_head(head); }); !accepted)
                return std::move(accepted).error();
        }
        if (auto closed = m_target.file->close_package(); !closed)
            return std::move(closed).error();
        if (m_digest)
            m_package.digest = m_digest->finish();
        return m_package;
    }

private:
    // The callbacks run inside the client's transfer, which must not be unwound by an exception:
    // any one becomes the transfer's error, with its own text; memory that ran out, with the words
    // the rest of the program uses for it (std::bad_alloc's own text names a C++ type).
    template <class F>
    Result<void> guarded(F&& body)
    {
        try {
            return body();
        } catch (std::bad_alloc const&) {
            return fail("out of memory");
        } catch (std::exception const& error) {
            return fail(error.what());
        } catch (...) {
            return fail("unknown error");
        }
    }

    Error too_large() const { return fail("read failed: response body too large for url (" + m_url + ")"); }

    Result<void> on_head(http::StreamHead const& head)
    {
        if (head.status < 200 || head.status > 299)
            return fail("`Download request failed with status: " + http::status_text(head.status) + "`");
        m_url = head.final_url;
        m_progress.emplace(head.content_length);
        // Nothing is reserved for the announced size: it only bounds what is accepted.
        m_limit = head.content_length ? *head.content_length : m_target.cap;
        if (m_limit > m_target.cap)
            return too_large();
        if (auto opened = m_target.file->open_package(); !opened)
            return opened;
        m_opened = true;
        return {};
    }

    Result<void> on_chunk(std::string_view raw)
    {
        // The part that still fits is kept and counted like any other, so progress shows how far
        // the package came before it grew too large.
        if (auto const room = m_limit - m_package.size; raw.size() > room) {
            if (room > 0)
                if (auto kept = on_chunk(raw.substr(0, std::size_t(room))); !kept)
                    return kept;
            return too_large();
        }
        std::span<std::uint8_t const> const bytes(reinterpret_cast<std::uint8_t const*>(raw.data()), raw.size());
        m_package.size += bytes.size();
        try {
            m_on_progress(m_progress->add_chunk(bytes.size()));
        } catch (...) {
            // An event that cannot be sent is dropped; the download goes on.
        }
        if (m_package.head_size < m_package.head.size()) {
            auto const n = std::min(m_package.head.size() - m_package.head_size, bytes.size());
            std::copy_n(bytes.begin(), n, m_package.head.begin() + static_cast<std::ptrdiff_t>(m_package.head_size));
            m_package.head_size += n;
        }
        if (m_digest)
            m_digest->update(bytes);
        return m_target.file->write(bytes);
    }

    PackageTarget m_target;
    std::function<void(Json const&)> const& m_on_progress;
    std::optional<PackageDigest> m_digest;
    std::optional<DownloadProgress> m_progress;
    std::uint64_t m_limit = 0;
    std::string m_url;
    bool m_opened = false;
    DownloadedPackage m_package;
};

} // namespace

Task<Result<DownloadedPackage>> download_package(Updater const& updater, platform::System const& system, std::string const& url,
                                                 PackageTarget const& target, std::function<void(Json const&)> const& on_progress)
{
    auto options = updater.client_options;
    options.https_only = false;
    // The sink holds the package's own limits; the client's cap is for bodies it keeps in memory.
    options.body_limit = std::numeric_limits<std::size_t>::max();
    options.total_limit.reset(); // a large package may take long; only the stall and speed limits apply
    auto client = http::make_http_client(system, options);

    auto request = http::Request::get(url);
    request.header("Accept", "application/octet-stream", http::Sensitive::No);
    request.header("User-Agent", updater.user_agent(), http::Sensitive::No);

    PackageSink sink(target, on_progress);
    auto streamed = co_await client->stream(request, sink.handler());
    if (!streamed)
        co_return std::move(streamed).error();
    co_return sink.finish(*streamed);
}

} // namespace qvlt::updates
