/*
 * Parses semantic version text into a SemanticVersion and orders two versions by precedence. The
 * parser splits from the outside in: build metadata after the first '+', then the pre-release part
 * after the first '-' of what remains, then three dotted numbers. Each part is checked by its own
 * helper, which reports the first fault it finds. Precedence compares the three numbers, then the
 * pre-release identifiers one by one; the build text is stored but never compared.
 */
#include "updates/semantic_version.h"

#include <charconv>
#include <vector>

namespace qvlt::updates {

namespace {

// ASCII only; any byte outside 0-9, a-z, A-Z and '-' is rejected.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// An empty text is not all digits, so an empty identifier never counts as numeric.
bool all_digits(std::string_view text)
{
    for (char c : text)
        if (!is_digit(c))
            return false;
    return !text.empty();
}

// Checks run in a fixed order: empty, a non-digit, a leading zero ("01" fails, "0" passes), then
// from_chars. On all-digit text the only failure left is overflow, e.g. "18446744073709551616"
// (2^64).
Result<std::uint64_t> parse_number(std::string_view text, char const* what)
{
    if (text.empty())
        return fail(std::string("empty ") + what + " version number");
    if (!all_digits(text))
        return fail(std::string("unexpected character in ") + what + " version number");
    if (text.size() > 1 && text[0] == '0')
        return fail(std::string("invalid leading zero in ") + what + " version number");
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return fail(std::string("value of ") + what + " version number exceeds u64::MAX");
    return value;
}

// Keeps empty pieces: "a..b" gives a, "", b; "1.2." ends with an empty piece; "" gives one empty
// piece, so the result is never empty. The views point into text.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto const dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Dot-separated identifiers of letters, digits and "-"; numeric pre-release identifiers have no
// leading zero (build identifiers may).
Result<void> check_identifiers(std::string_view text, bool pre_release)
{
    char const* what = pre_release ? "pre-release" : "build metadata";
    // An empty part fails, which covers "1.0.0+" (build text ""), "rc..1" and a trailing dot.
    for (auto const part : split_dots(text)) {
        if (part.empty())
            return fail(std::string("empty identifier segment in ") + what);
        for (char c : part)
            if (!is_identifier_char(c))
                return fail(std::string("unexpected character in ") + what + " identifier");
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0')
            return fail("invalid leading zero in pre-release identifier");
    }
    return {};
}

std::strong_ordering compare_numeric_text(std::string_view left, std::string_view right)
{
    // Neither has a leading zero, so the longer is the larger.
    if (left.size() != right.size())
        return left.size() <=> right.size();
    // With equal lengths, comparing the digit text matches numeric order ("19" < "21"), and it
    // works for identifiers of any length, which need not fit in 64 bits.
    return left.compare(right) <=> 0;
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    if (text.empty())
        return fail("empty string, expected a semver version");
    SemanticVersion version;
    auto const plus = text.find('+');
    auto core = text.substr(0, plus);
    if (plus != std::string_view::npos) {
        auto const build = text.substr(plus + 1);
        if (auto ok = check_identifiers(build, false); !ok)
            return std::move(ok).error();
        version.build = std::string(build);
    }
    // Searched only in core, so a '-' inside build metadata does not start a pre-release:
    // "1.0.0+b-1" has none, while "1.0.0-alpha-1" has pre-release "alpha-1".
    auto const dash = core.find('-');
    if (dash != std::string_view::npos) {
        auto const pre = core.substr(dash + 1);
        if (auto ok = check_identifiers(pre, true); !ok)
            return std::move(ok).error();
        version.pre = std::string(pre);
        core = core.substr(0, dash);
    }
    auto const numbers = split_dots(core);
    char const* names[] = {"major", "minor", "patch"};
    // split_dots never returns zero pieces, so the size here is 1 or 2 and names[size] is in
    // range: "1" reports the missing minor number, "1.2" the missing patch number.
    if (numbers.size() < 3)
        return fail(std::string("unexpected end of input while parsing ") + names[numbers.size()] + " version number");
    if (numbers.size() > 3)
        return fail("unexpected character '.' after patch version number");
    // Same order as names, so each error message names the field it belongs to.
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = parse_number(numbers[i], names[i]);
        if (!number)
            return std::move(number).error();
        *fields[i] = *number;
    }
    return version;
}

std::strong_ordering compare_precedence(SemanticVersion const& left, SemanticVersion const& right)
{
    if (auto c = left.major <=> right.major; c != 0)
        return c;
    if (auto c = left.minor <=> right.minor; c != 0)
        return c;
    if (auto c = left.patch <=> right.patch; c != 0)
        return c;
    // If either side lacks a pre-release: both empty compare equal; only the left one empty gives
    // true <=> false, i.e. greater, so 1.0.0 ranks above 1.0.0-rc.1.
    if (left.pre.empty() || right.pre.empty())
        return left.pre.empty() <=> right.pre.empty(); // no pre-release ranks higher
    auto const a = split_dots(left.pre);
    auto const b = split_dots(right.pre);
    // Compares identifier by identifier: numeric pairs by value, a number against text ranks
    // lower, text pairs bytewise. Example: rc.2 vs rc.10: "rc" ties, then 2 < 10 numerically.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool const a_numeric = all_digits(a[i]), b_numeric = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (a_numeric && b_numeric)
            c = compare_numeric_text(a[i], b[i]);
        else if (a_numeric != b_numeric)
            c = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater; // numbers rank lower
        else
            c = a[i].compare(b[i]) <=> 0; // ASCII order
        if (c != 0)
            return c;
    }
    // All shared identifiers tie: the longer list ranks higher, so 1.0.0-alpha < 1.0.0-alpha.1.
    return a.size() <=> b.size();
}

} // namespace qvlt::updates
