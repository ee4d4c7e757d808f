/*
 * Checks parse_rfc3339 and format_release_date together: valid RFC 3339 times must parse and
 * render in a fixed text form, and invalid ones must fail with an exact error text. The rendered
 * form uses a space between date and time and an unpadded hour. It keeps a fraction with trailing
 * zeros removed but at least one digit, and writes the offset with seconds as ±HH:MM:SS.
 */
#include "updates/release_date.h"

#include <gtest/gtest.h>

using namespace qvlt::updates;

TEST(ReleaseDate, WritesTheDateTextOfAnRfc3339Time)
{
    struct Case {
        char const* why;
        char const* pub_date;
        char const* text;
    };
    // Fractions are cut at nine digits, not rounded, so .1234567891 becomes .123456789. Second 60
    // is kept as written when the local time, shifted by its offset, is 23:59:60 UTC on a month's
    // last day. 15:59:60-08:00 plus eight hours and 05:29:60+05:30 minus five and a half hours
    // both land on 23:59:60 UTC of 31 December.
    Case const cases[] = {
        {"UTC without a fraction gets .0", "2025-03-01T12:00:00Z", "2025-03-01 12:00:00.0 +00:00:00"},
        {"hour unpadded, trailing zeros of the fraction dropped, offset kept", "2025-03-01T08:05:09.250+02:00",
         "2025-03-01 8:05:09.25 +02:00:00"},
        {"negative offset", "2024-12-31T23:59:59-05:30", "2024-12-31 23:59:59.0 -05:30:00"},
        {"nanoseconds in full", "2025-01-02T00:00:00.123456789Z", "2025-01-02 0:00:00.123456789 +00:00:00"},
        {"digits past nanoseconds are dropped", "2025-01-02T00:00:00.1234567891Z", "2025-01-02 0:00:00.123456789 +00:00:00"},
        {"lower-case separators", "2025-01-02t03:04:05z", "2025-01-02 3:04:05.0 +00:00:00"},
        {"leap day", "2024-02-29T10:00:00Z", "2024-02-29 10:00:00.0 +00:00:00"},
        {"a leap second is kept as written", "2016-12-31T23:59:60Z", "2016-12-31 23:59:60.0 +00:00:00"},
        {"a leap second at the end of June", "2015-06-30T23:59:60.25Z", "2015-06-30 23:59:60.25 +00:00:00"},
        {"the same leap second written in a western offset", "2016-12-31T15:59:60-08:00", "2016-12-31 15:59:60.0 -08:00:00"},
        {"in an eastern offset it falls on the next local day", "2017-01-01T05:29:60+05:30", "2017-01-01 5:29:60.0 +05:30:00"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto date = parse_rfc3339(c.pub_date);
        ASSERT_TRUE(date) << date.error_text();
        EXPECT_EQ(format_release_date(*date), c.text);
    }
}

TEST(ReleaseDate, RefusesWhatIsNotRfc3339)
{
    struct Case {
        char const* why;
        char const* pub_date;
        char const* error;
    };
    // Each text has one problem to name. 23:59:60+01:00 is 22:59:60 UTC, so it is refused like any
    // other second 60 outside a month's last UTC minute. The separator between date and time must
    // be T or t, and a space is refused.
    Case const cases[] = {
        {"date only", "2025-03-01", "premature end of input"},
        {"no offset", "2025-03-01T12:00:00", "premature end of input"},
        {"space for T", "2025-03-01 12:00:00Z", "expected 'T' between date and time"},
        {"month 13", "2025-13-01T12:00:00Z", "month out of range"},
        {"February 29 of a common year", "2025-02-29T12:00:00Z", "day out of range"},
        {"hour 24", "2025-03-01T24:00:00Z", "hour out of range"},
        {"empty fraction", "2025-03-01T12:00:00.Z", "invalid fraction of a second"},
        {"offset without colon", "2025-03-01T12:00:00+0200", "expected ':' in the UTC offset"},
        {"trailing text", "2025-03-01T12:00:00Zx", "trailing input"},
        {"not a date", "yesterday", "invalid year"},
        {"second 61", "2016-12-31T23:59:61Z", "second out of range"},
        {"second 60 in another minute", "2016-12-31T23:58:60Z", "second out of range"},
        {"second 60 not on the last day of a month", "2016-12-30T23:59:60Z", "second out of range"},
        {"23:59:60 in local time that is not 23:59 UTC", "2016-12-31T23:59:60+01:00", "second out of range"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto date = parse_rfc3339(c.pub_date);
        ASSERT_FALSE(date);
        EXPECT_EQ(date.error_text(), c.error);
    }
}
