/*
 * Turns a running byte count into progress payloads; DownloadProgress holds the count and the
 * total size across chunks.
 */
#include "updates/download_progress.h"

#include <cmath>

namespace qvlt::updates {

std::optional<std::uint64_t> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total)
{
    if (!total || *total == 0)
        return std::nullopt;
    // More bytes than the total give more than 100, for example 300 of 200 gives 150; nothing caps
    // it.
    double const percent = std::round(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0);
    // The NaN check and the `<= 0` check both map to 0.
    if (std::isnan(percent) || percent <= 0)
        return 0;
    if (percent >= 18446744073709551616.0) // 2^64
        return UINT64_MAX;
    return static_cast<std::uint64_t>(percent);
}

Json DownloadProgress::add_chunk(std::uint64_t length)
{
    m_downloaded += length;
    Json payload = Json::object();
    payload["downloaded"] = m_downloaded;
    payload["total"] = m_total ? Json(*m_total) : Json(nullptr);
    auto const percent = progress_percent(m_downloaded, m_total);
    payload["percent"] = percent ? Json(*percent) : Json(nullptr);
    return payload;
}

} // namespace qvlt::updates
