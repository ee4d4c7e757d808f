#pragma once
// The running count of one package download and the "update-progress" payload for each chunk.
// Pure.

#include "base/json.h"

#include <cstdint>
#include <optional>

namespace qvlt::updates {

// `downloaded` as a whole percentage of `total`: rounded half away from zero in double precision,
// then saturated to 0 .. 2^64-1. Absent when the size is unknown or 0.
std::optional<std::uint64_t> progress_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

class DownloadProgress {
public:
    explicit DownloadProgress(std::optional<std::uint64_t> total) : m_total(total) {}

    // Counts one chunk and answers {"downloaded", "total", "percent"}, all three keys always.
    Json add_chunk(std::uint64_t length);

    std::uint64_t downloaded() const { return m_downloaded; }

private:
    std::optional<std::uint64_t> m_total;
    std::uint64_t m_downloaded = 0;
};

} // namespace qvlt::updates
