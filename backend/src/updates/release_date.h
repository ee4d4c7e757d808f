#pragma once
// The release manifest's publication time: read from RFC 3339 and written as the date text the page
// receives. Pure.

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qvlt::updates {

struct ReleaseDate {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_seconds = 0; // east of UTC; the manifest's own offset is kept
};

// "2025-03-01T08:05:09.250+02:00"; "Z" for UTC. Digits of the fraction past the ninth are dropped.
// Second 60 is taken only where a leap second can stand (23:59:60 UTC on a month's last day) and
// is kept as written.
Result<ReleaseDate> parse_rfc3339(std::string_view text);

// "2025-03-01 8:05:09.25 +02:00:00": the hour unpadded, the fraction without trailing zeros but
// with at least one digit, the offset with seconds.
std::string format_release_date(ReleaseDate const& date);

} // namespace qvlt::updates
