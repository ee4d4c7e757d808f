/*
 * Parses an RFC 3339 timestamp into a ReleaseDate and formats one back for display. parse_rfc3339
 * moves a Reader cursor through fixed-width digit fields and one-character separators. Each step
 * returns a Result, and two local macros end the parse at the first error. Only after the zone
 * does it check for trailing input and accept second 60 as a leap second in UTC terms.
 * format_release_date writes the fields in a space-separated form with a trimmed fraction and an
 * offset given to the second.
 */
#include "updates/release_date.h"

#include <cstdio>

namespace qvlt::updates {

namespace {

// A cursor over the text. Each read either advances past what it accepted or fails, and the parse
// stops at the first failure, so a position after a failure is never reused.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool at_end() const { return m_position == m_text.size(); }
    char peek() const { return at_end() ? '\0' : m_text[m_position]; }

    // Reads exactly `count` digits. It fails on short input before looking at any character, then
    // on a non-digit, then on range; "13" as a month, for example, fails with "month out of
    // range".
    Result<int> digits(std::size_t count, int low, int high, char const* what)
    {
        if (m_text.size() - m_position < count)
            return fail("premature end of input");
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char const c = m_text[m_position + i];
            if (c < '0' || c > '9')
                return fail(std::string("invalid ") + what);
            value = value * 10 + (c - '0');
        }
        m_position += count;
        if (value < low || value > high)
            return fail(std::string(what) + " out of range");
        return value;
    }

    // Accepts any one character from `accepted`, so "Tt" takes the separator in either case.
    Result<void> literal(std::string_view accepted, char const* what)
    {
        if (at_end())
            return fail("premature end of input");
        if (accepted.find(m_text[m_position]) == std::string_view::npos)
            return fail(std::string("expected ") + what);
        ++m_position;
        return {};
    }

    // Has no bounds check; every caller first saw a real character through peek.
    void skip() { ++m_position; }

private:
    std::string_view m_text;
    std::size_t m_position = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// A leap second is inserted only as 23:59:60 UTC on the last day of a month; in another offset it
// is written in that offset's local time (15:59:60-08:00 is 23:59:60Z).
bool is_leap_second(ReleaseDate const& date)
{
    // Converts the local minute to UTC by subtracting the offset, then carries a day back or
    // forward across month and year ends. For 2016-12-31T15:59:60-08:00: 959 + 480 = 1439, which
    // is 23:59 on the last day of December, so the second is accepted.
    int minute_of_day = date.hour * 60 + date.minute - date.offset_seconds / 60;
    int year = date.year, month = date.month, day = date.day;
    if (minute_of_day < 0) {
        minute_of_day += 24 * 60;
        if (--day == 0) {
            if (--month == 0) {
                month = 12;
                --year;
            }
            day = days_in_month(year, month);
        }
    } else if (minute_of_day >= 24 * 60) {
        minute_of_day -= 24 * 60;
        if (++day > days_in_month(year, month)) {
            day = 1;
            if (++month == 13) {
                month = 1;
                ++year;
            }
        }
    }
    return minute_of_day == 23 * 60 + 59 && date.offset_seconds % 60 == 0 && day == days_in_month(year, month);
}

} // namespace

Result<ReleaseDate> parse_rfc3339(std::string_view text)
{
// QVLT_TAKE stores a value on success, and QVLT_EXPECT only checks a step. Both return the first
// error straight out of parse_rfc3339 and are undefined at its end.
#define QVLT_TAKE(target, expression)         \
    do {                                      \
        auto value_ = (expression);           \
        if (!value_)                          \
            return std::move(value_).error(); \
        target = *value_;                     \
    } while (false)
#define QVLT_EXPECT(expression)            \
    do {                                   \
        auto ok_ = (expression);           \
        if (!ok_)                          \
            return std::move(ok_).error(); \
    } while (false)

    Reader in(text);
    ReleaseDate date;
    QVLT_TAKE(date.year, in.digits(4, 0, 9999, "year"));
    QVLT_EXPECT(in.literal("-", "'-' after the year"));
    QVLT_TAKE(date.month, in.digits(2, 1, 12, "month"));
    QVLT_EXPECT(in.literal("-", "'-' after the month"));
    QVLT_TAKE(date.day, in.digits(2, 1, 31, "day"));
    // Uses the real month length, so 2023-02-29 fails while 2024-02-29 passes.
    if (date.day > days_in_month(date.year, date.month))
        return fail("day out of range");
    QVLT_EXPECT(in.literal("Tt", "'T' between date and time"));
    QVLT_TAKE(date.hour, in.digits(2, 0, 23, "hour"));
    QVLT_EXPECT(in.literal(":", "':' after the hour"));
    QVLT_TAKE(date.minute, in.digits(2, 0, 59, "minute"));
    QVLT_EXPECT(in.literal(":", "':' after the minute"));
    // 60 passes here; it is judged at the end, once the offset is known.
    QVLT_TAKE(date.second, in.digits(2, 0, 60, "second"));
    // Digits past the ninth are read but dropped, and the value is then scaled to nanoseconds.
    // ".5" gives 5, and multiplying by 10 eight times gives 500000000.
    if (in.peek() == '.') {
        in.skip();
        int count = 0;
        while (in.peek() >= '0' && in.peek() <= '9') {
            if (count < 9)
                date.nanosecond = date.nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
            ++count;
            in.skip();
        }
        if (count == 0)
            return fail("invalid fraction of a second");
        for (int i = count; i < 9; ++i)
            date.nanosecond *= 10;
    }
    if (in.at_end())
        return fail("premature end of input");
    if (in.peek() == 'Z' || in.peek() == 'z') {
        in.skip();
    } else {
        // The sign is read before literal consumes it; "-08:00" gives -(8 * 3600) = -28800.
        int const sign = in.peek() == '-' ? -1 : 1;
        QVLT_EXPECT(in.literal("+-", "'Z' or a UTC offset"));
        int hours = 0, minutes = 0;
        QVLT_TAKE(hours, in.digits(2, 0, 23, "offset hour"));
        QVLT_EXPECT(in.literal(":", "':' in the UTC offset"));
        QVLT_TAKE(minutes, in.digits(2, 0, 59, "offset minute"));
        date.offset_seconds = sign * (hours * 3600 + minutes * 60);
    }
    if (!in.at_end())
        return fail("trailing input");
    // Comes last because is_leap_second needs the offset to find the UTC minute.
    if (date.second == 60 && !is_leap_second(date))
        return fail("second out of range");
    return date;
#undef QVLT_TAKE
#undef QVLT_EXPECT
}

// Writes date, time and offset separated by spaces, with the hour unpadded. The fraction loses
// trailing zeros but keeps at least one digit, and the offset shows seconds. 500000000 ns at
// -08:00 gives ".5 -08:00:00", and zero ns gives ".0".
std::string format_release_date(ReleaseDate const& date)
{
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(date.nanosecond));
    std::string fraction_text = fraction;
    while (fraction_text.size() > 1 && fraction_text.back() == '0')
        fraction_text.pop_back();
    int const offset = date.offset_seconds < 0 ? -date.offset_seconds : date.offset_seconds;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", date.year, date.month, date.day,
                  date.hour, date.minute, date.second, fraction_text.c_str(), date.offset_seconds < 0 ? '-' : '+', offset / 3600,
                  offset / 60 % 60, offset % 60);
    return text;
}

} // namespace qvlt::updates
