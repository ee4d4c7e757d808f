// The WHATWG URL parser and serialiser, byte by byte over UTF-8 text. Every delimiter the parser
// looks at is ASCII, so percent-encoding the bytes of a non-ASCII character one by one gives the
// same result as encoding the character.

#include "http/url.h"

#include "base/text.h"

#include <unicode/uidna.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <new>
#include <vector>

namespace qvlt::http {
namespace {

// Sentinel returned by the `at` helpers past either end. It can never equal a byte, because real
// bytes are read as unsigned char values in 0–255.
constexpr int end_of_input = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
// Precondition: c is an ASCII hex digit. Digits map directly, and letters are lowered first, so
// 'B' becomes 'b' and then 'b' - 'a' + 10 = 11. Other input yields a meaningless value, so every
// caller checks is_ascii_hex first.
int hex_value(int c)
{
    if (is_ascii_digit(c))
        return c - '0';
    return lower(char(c)) - 'a' + 10;
}

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below 0x20 and above 0x7E are encoded in every set. That covers every byte of a multibyte
// UTF-8 sequence and DEL, so only printable ASCII reaches the per-set switch. Userinfo is the Path
// set plus the extra delimiters listed on its second line.
bool in_set(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
               c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    // Reached only for a value outside the six enumerators.
    return false;
}

// Uppercase hex, high nibble first: '"' (0x22) becomes "%22", and a UTF-8 byte 0xC3 becomes "%C3".
void append_encoded(std::string& out, unsigned char c, EncodeSet set)
{
    static char const hex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    } else
        out += char(c);
}

// Never fails. A '%' not followed by two hex digits is copied literally, so "%41" becomes "A"
// while "%4G" and a trailing "%" stay as they are. The result may hold any byte, including NUL.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// Returns -1 for any scheme without a default port, "file" included. Callers test for a negative
// value.
int special_default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

bool scheme_is_special(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" || scheme == "file";
}

// These bytes make an opaque (non-special) host fail outright. They are also the base of the
// stricter domain check below.
bool is_forbidden_host(unsigned char c)
{
    switch (c) {
    // clang-format off
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
        // clang-format on
        return true;
    default: return false;
    }
}

// Domains additionally reject every C0 control, '%' and DEL. It runs on the IDNA output, so a '%'
// left over after decoding cannot survive.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// ---- IPv4 ----

// Parses one dotted part; false on failure. `value` may exceed 32 bits (checked by the caller).
bool parse_ipv4_number(std::string_view part, std::uint64_t& value)
{
    // An empty part such as the middle of "1..2" is invalid, not zero.
    if (part.empty())
        return false;
    int radix = 10;
    // "0x"/"0X" selects hex and a leading '0' with more characters selects octal. A lone "0" stays
    // decimal. So "010" is 8, "0x10" is 16, and a bare "0x" is accepted as 0 by the empty check
    // below.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    value = 0;
    if (part.empty())
        return true;
    for (char const c : part) {
        int digit = 0;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return false;
        // The value is clamped at 2^40 after each digit. 2^40 * 16 + 15 still fits in 64 bits, so
        // even a very long digit string cannot wrap to a small, wrongly valid number.
        value = value * std::uint64_t(radix) + std::uint64_t(digit);
        if (value > (std::uint64_t(1) << 40))
            value = std::uint64_t(1) << 40; // stays "too large" without overflowing
    }
    return true;
}

// Always returns at least one element. "a..b" gives ["a", "", "b"], "a." gives ["a", ""] and ""
// gives [""]. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t const dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain must be parsed as IPv4. One trailing empty label is ignored, so
// "1.2.3.4." looks at "4". "example.com" looks at "com", which is neither all digits nor a valid
// number, so it returns false.
bool ends_in_a_number(std::string_view domain)
{
    auto parts = split_dots(domain);
    // A domain that is only "" has no last label to test.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view const last = parts.back();
    if (!last.empty()) {
        bool all_digits = true;
        for (char const c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // Catches hex and octal last labels such as "0x1f" or "0x". Such a domain then goes to
    // parse_ipv4, where "foo.0x" fails on "foo" and so makes the host invalid.
    std::uint64_t ignored = 0;
    return parse_ipv4_number(last, ignored);
}

Result<std::string> parse_ipv4(std::string_view domain)
{
    auto parts = split_dots(domain);
    // A single trailing dot is dropped, but a lone "" part is kept so that it fails as empty.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        std::uint64_t value = 0;
        if (!parse_ipv4_number(part, value))
            return fail("invalid IPv4 address");
        numbers.push_back(value);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return fail("invalid IPv4 address");
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return fail("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    // Part i takes byte 3 - i from the top. Because earlier parts are at most 255 and the last
    // part is bounded above, the sum stays within 32 bits.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// ---- IPv6 ----

Result<std::string> parse_ipv6(std::string_view input)
{
    // Eight 16-bit pieces filled left to right. `compress` is the piece index at which "::"
    // appeared, or -1. After parsing, the pieces written after it are moved to the end of the
    // array.
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    auto const at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : end_of_input; };
    Error const invalid = fail("invalid IPv6 address");
    // A leading ':' is valid only as "::". A lone ':' at the start fails.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return invalid;
        pointer += 2;
        // For "::1", piece_index becomes 1 and compress is 1, so piece 0 stays zero and the
        // following pieces are written from index 1.
        compress = ++piece_index;
    }
    while (at(pointer) != end_of_input) {
        // A ninth piece would overflow the array.
        if (piece_index == 8)
            return invalid;
        // Only one "::" is allowed. A second one, or a ':' right after a separator, fails here.
        if (at(pointer) == ':') {
            if (compress != -1)
                return invalid;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0, length = 0;
        // At most four hex digits are read. A fifth digit is then seen as a bad separator by the
        // check further down.
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 16 + unsigned(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        // A '.' after hex digits means the tail is an embedded IPv4 address. The digits just read
        // as hex are rewound and re-read as decimal.
        if (at(pointer) == '.') {
            if (length == 0)
                return invalid;
            pointer -= length;
            // The IPv4 tail needs two free pieces, so it may start no later than index 6.
            if (piece_index > 6)
                return invalid;
            int numbers_seen = 0;
            while (at(pointer) != end_of_input) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return invalid;
                }
                if (!is_ascii_digit(at(pointer)))
                    return invalid;
                while (is_ascii_digit(at(pointer))) {
                    int const number = at(pointer) - '0';
                    // Multi-digit numbers with a leading zero ("01") are rejected, and each number
                    // must be at most 255.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return invalid;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return invalid;
                    ++pointer;
                }
                address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return invalid;
            break;
        }
        // A ':' must be followed by another piece or by a second ':'. "1:" alone fails.
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == end_of_input)
                return invalid;
        } else if (at(pointer) != end_of_input)
            return invalid;
        address[piece_index++] = std::uint16_t(value);
    }
    // The pieces after `compress` are moved to the end. For "1::2", pieces [1, 2] with compress 1
    // give swaps = 1, and swapping slot 7 with slot 1 yields 1:0:0:0:0:0:0:2.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8)
        return invalid;

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_length = 1;
    // best_length starts at 1, and the comparison is strictly greater. So only zero runs of length
    // 2 or more qualify, and the earliest run wins a tie. In 1:0:0:2:0:0:0:3 the run at index 4
    // (length 3) is chosen.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    // ignore_zero skips the remaining zeros of the compressed run. It is reset at the first
    // nonzero piece, so later zero pieces print as "0".
    for (int i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (i == best_start) {
            // At index 0 both colons are written. Elsewhere the previous piece already appended
            // its ':', so one more colon completes the "::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%x", address[i]);
        out += buffer;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// ---- hosts ----

// ICU reports a failed allocation as an error code: it is a failed allocation here too, never a
// malformed name.
void throw_if_out_of_memory(UErrorCode status)
{
    if (status == U_MEMORY_ALLOCATION_ERROR)
        throw std::bad_alloc();
}

// The one converter, opened on first use. One that could not be opened for want of memory is
// opened again next time, instead of leaving every later name unconvertible.
UIDNA* uts46()
{
    // The acquire load pairs with the acq_rel compare-exchange below. A thread that sees a
    // non-null pointer therefore sees a fully opened converter.
    static std::atomic<UIDNA*> shared{nullptr};
    if (UIDNA* const ready = shared.load(std::memory_order_acquire))
        return ready;
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing with the Bidi and ContextJ checks; hyphen placement and DNS
    // lengths are not checked (browsers accept "a..b" and "-x-").
    UIDNA* opened = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &status);
    // Any failure that is not an allocation failure returns nullptr and leaves `shared` null.
    // Later calls therefore try to open the converter again.
    if (U_FAILURE(status)) {
        if (opened)
            uidna_close(opened);
        throw_if_out_of_memory(status);
        return nullptr;
    }
    UIDNA* expected = nullptr;
    // Only the first thread to store its converter wins. A losing thread closes its own converter
    // and returns the stored one, so exactly one stays shared.
    if (!shared.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
        uidna_close(opened); // another thread's came first
        return expected;
    }
    return opened;
}

Result<std::string> domain_to_ascii(std::string const& domain)
{
    UIDNA* const idna = uts46();
    if (!idna)
        return fail("IDNA is unavailable");
    // First attempt with a guessed buffer of four bytes per input byte plus 64. When that is too
    // small, ICU reports U_BUFFER_OVERFLOW_ERROR along with the length it needs.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()), &info,
                                            &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // The buffer is sized to the reported length plus one. status and info are reset because
        // ICU calls do nothing when entered with a failure status.
        out.assign(std::size_t(length) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(), int32_t(out.size()), &info,
                                        &status);
    }
    throw_if_out_of_memory(status);
    // These label and length rules are deliberately not enforced. Every other IDNA error, such as
    // Bidi or ContextJ, rejects the name.
    std::uint32_t const ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                  UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
        return fail("invalid international domain name");
    // Trims the buffer to the bytes actually written.
    out.resize(std::size_t(length));
    if (out.empty())
        return fail("empty host");
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special)
{
    // A bracketed host is IPv6 only, and the brackets are stripped before parsing. "[" alone fails
    // here because its last byte is '['. "[]" reaches parse_ipv6 with empty input and fails there
    // with 0 pieces.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']')
            return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Non-special schemes get an opaque host. Any forbidden byte fails, and the remaining controls
    // and non-ASCII bytes are percent-encoded rather than IDNA-converted.
    if (!special) {
        std::string out;
        for (char const c : input) {
            if (is_forbidden_host(static_cast<unsigned char>(c)))
                return fail("invalid host character");
            append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return out;
    }
    std::string const domain = utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return ascii;
    for (char const c : *ascii)
        if (is_forbidden_domain(static_cast<unsigned char>(c)))
            return fail("invalid domain character");
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

// ---- paths ----

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// Exactly two bytes can only be "..". Longer inputs are lowercased so that ".%2E", "%2e." and
// "%2E%2e" all count as "..".
bool is_double_dot(std::string_view s)
{
    if (s.size() == 2)
        return s == "..";
    std::string lowered;
    for (char const c : s)
        lowered += lower(c);
    return lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// With normalized_only, only "C:" qualifies. Otherwise the legacy "C|" form also matches.
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The drive letter must stand alone or be followed by a delimiter. "C:/x" and "C:" match, while
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s)
{
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// The mutable form used while parsing. When `opaque` is set, only opaque_path carries the path.
// Otherwise the path is the segment list, each segment already percent-encoded. A null host
// differs from an empty host: file URLs use "".
struct Parts {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    bool opaque = false;
    std::string opaque_path;
    std::vector<std::string> segments;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const { return scheme_is_special(scheme); }

    // Drops the last path segment. A file URL whose only segment is a normalized drive letter
    // keeps it, so ".." cannot climb above "C:".
    void shorten()
    {
        if (scheme == "file" && segments.size() == 1 && is_windows_drive_letter(segments[0], true))
            return;
        if (!segments.empty())
            segments.pop_back();
    }
};

// Rebuilds Parts from a serialised Url so that it can act as a base. A path "/a/b" splits into
// ["a", "b"] and "/" into [""]. A path without a leading slash is treated as opaque.
Parts to_parts(Url const& url)
{
    Parts parts;
    parts.scheme = url.scheme;
    parts.username = url.username;
    parts.password = url.password;
    parts.host = url.host;
    parts.port = url.port;
    parts.query = url.query;
    parts.fragment = url.fragment;
    // With an empty path, opaqueness cannot be seen from the path. A URL with no host and a
    // non-special scheme is then treated as opaque, which makes it usable only for fragment-only
    // references.
    bool const opaque = !url.path.empty() ? url.path[0] != '/' : !url.host && !url.is_special();
    if (opaque) {
        parts.opaque = true;
        parts.opaque_path = url.path;
    } else if (!url.path.empty()) {
        std::string_view rest = std::string_view(url.path).substr(1);
        while (true) {
            std::size_t const slash = rest.find('/');
            parts.segments.emplace_back(rest.substr(0, slash));
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
    }
    return parts;
}

// The inverse of to_parts. Each segment is prefixed with '/', so ["a", ""] becomes "/a/" and an
// empty list leaves the path empty.
Url from_parts(Parts&& parts)
{
    Url url;
    url.scheme = std::move(parts.scheme);
    url.username = std::move(parts.username);
    url.password = std::move(parts.password);
    url.host = std::move(parts.host);
    url.port = parts.port;
    if (parts.opaque)
        url.path = std::move(parts.opaque_path);
    else
        for (auto const& segment : parts.segments) {
            url.path += '/';
            url.path += segment;
        }
    url.query = std::move(parts.query);
    url.fragment = std::move(parts.fragment);
    return url;
}

enum class State {
    // clang-format off
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
    // clang-format on
};

// A single pass over the cleaned input driven by `state`. Each pass reads byte c at `pointer`. A
// state that wants the same byte handled by its successor decrements pointer before the loop
// increments it. `buffer` collects the scheme, authority, host, port, path segment or query text
// until a delimiter arrives.
Result<Url> run_parser(std::string_view raw, Parts const* base)
{
    // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
    std::size_t first = 0, last = raw.size();
    // Only bytes at or below 0x20 are trimmed, so leading and trailing non-ASCII bytes stay.
    while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20)
        --last;
    std::string input;
    for (char const c : utf8_lossy(raw.substr(first, last - first)))
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;

    Parts url;
    State state = State::SchemeStart;
    std::string buffer;
    // Authority flags: whether an '@' was seen (credentials present), whether a ':' inside '[...]'
    // must not start a port, and whether the ':' separating user from password has been consumed.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    auto const n = static_cast<long long>(input.size());
    auto const at = [&](long long i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[std::size_t(i)]) : end_of_input;
    };
    // Tests the byte after index i, not the byte at i.
    auto const remaining_starts_with = [&](long long i, char c) { return i + 1 < n && input[std::size_t(i + 1)] == c; };
    auto const rest = [&](long long i) { return std::string_view(input).substr(std::size_t(i)); };

    // The pass that sees end_of_input (pointer == n) still runs its state, so pending buffers are
    // flushed. The loop exits only once a pass leaves pointer at or past n.
    for (long long pointer = 0;; ++pointer) {
        int const c = at(pointer);
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += lower(char(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --pointer;
            }
            break;
        case State::Scheme:
            if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(char(c));
            } else if (c == ':') {
                url.scheme = buffer;
                buffer.clear();
                if (url.scheme == "file") {
                    state = State::File;
                } else if (url.special() && base && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(pointer, '/')) {
                    state = State::PathOrAuthority;
                    ++pointer;
                } else {
                    // Non-special and not followed by '/', as in "mailto:a@b": everything up to
                    // '?' or '#' becomes the opaque path.
                    url.opaque = true;
                    state = State::OpaquePath;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                // No ':' ended the scheme, so the whole input is re-read from byte 0 as relative.
                // Setting -1 makes the loop's increment land on 0.
                pointer = -1;
            }
            break;
        case State::NoScheme:
            // Without a base, or with an opaque base, only a fragment-only reference ("#x") can
            // resolve.
            if (!base || (base->opaque && c != '#'))
                return fail("relative URL without a base");
            if (base->opaque && c == '#') {
                url.scheme = base->scheme;
                url.opaque = true;
                url.opaque_path = base->opaque_path;
                url.query = base->query;
                url.fragment = std::string();
                state = State::Fragment;
            } else if (base->scheme != "file") {
                state = State::Relative;
                --pointer;
            } else {
                state = State::File;
                --pointer;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/')
                state = State::Authority;
            else {
                state = State::Path;
                --pointer;
            }
            break;
        // Starts from the base. '?' replaces the query and '#' keeps it. Any other byte starts a
        // relative path: with base "/a/b?q", input "x" drops the query, shortens to ["a"] and
        // appends "x", giving "/a/x".
        case State::Relative:
            url.scheme = base->scheme;
            if (c == '/')
                state = State::RelativeSlash;
            else if (url.special() && c == '\\')
                state = State::RelativeSlash;
            else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.segments = base->segments;
                url.query = base->query;
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != end_of_input) {
                    url.query.reset();
                    url.shorten();
                    state = State::Path;
                    --pointer;
                }
            }
            break;
        // "//host" switches to a new authority, while "/path" keeps the base's credentials and
        // host. The byte after the slash is handed back to Path.
        case State::RelativeSlash:
            if (url.special() && (c == '/' || c == '\\'))
                state = State::SpecialAuthorityIgnoreSlashes;
            else if (c == '/')
                state = State::Authority;
            else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::Path;
                --pointer;
            }
            break;
        // Both branches skip any number of slashes, so "http:example.com" and
        // "http:\\\\example.com" still find the host.
        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --pointer;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;
        case State::Authority:
            // Each '@' commits the buffer as credentials. For "a@b@host", the second buffer "b"
            // gets "%40" prepended and is appended to the username, giving "a%40b". Earlier
            // credentials are extended, never replaced.
            if (c == '@') {
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char const ch : buffer) {
                    // Only the first ':' splits username from password. Later colons are encoded
                    // into the password as "%3A".
                    if (ch == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                                   EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return fail("invalid credentials");
                // Rewinds to the first buffered byte so that Host re-reads it. After "user@",
                // buffer "host" and '/' at pointer p, pointer becomes p - 5, and the loop's
                // increment lands on 'h'.
                pointer -= static_cast<long long>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else
                buffer += char(c);
            break;
        case State::Host:
            // A ':' inside '[...]' belongs to an IPv6 address. Outside brackets it ends the host
            // and starts the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return fail("empty host");
                auto host = parse_host(buffer, url.special());
                if (!host)
                    return std::move(host).error();
                url.host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                // Rewinds so that PathStart sees the delimiter. Non-special URLs accept an empty
                // host, which parse_host returns as "".
                --pointer;
                if (url.special() && buffer.empty())
                    return fail("empty host");
                auto host = parse_host(buffer, url.special());
                if (!host)
                    return std::move(host).error();
                url.host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += char(c);
            }
            break;
        case State::Port:
            if (is_ascii_digit(c)) {
                buffer += char(c);
            } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (!buffer.empty()) {
                    std::uint64_t port = 0;
                    for (char const d : buffer) {
                        // The range is checked after each digit, so a long digit string fails
                        // before it can overflow.
                        port = port * 10 + std::uint64_t(d - '0');
                        if (port > 65535)
                            return fail("invalid port number");
                    }
                    if (int(port) == special_default_port(url.scheme))
                        url.port.reset();
                    else
                        url.port = std::uint16_t(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --pointer;
            } else
                return fail("invalid port number");
            break;
        case State::File:
            url.scheme = "file";
            // File URLs always have a host, empty unless set otherwise. This is why the final
            // empty-host check exempts them.
            url.host = std::string();
            if (c == '/' || c == '\\')
                state = State::FileSlash;
            else if (base && base->scheme == "file") {
                url.host = base->host;
                url.segments = base->segments;
                url.query = base->query;
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != end_of_input) {
                    url.query.reset();
                    if (!starts_with_windows_drive_letter(rest(pointer)))
                        url.shorten();
                    else
                        url.segments.clear();
                    state = State::Path;
                    --pointer;
                }
            } else {
                state = State::Path;
                --pointer;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\')
                state = State::FileHost;
            else {
                if (base && base->scheme == "file") {
                    url.host = base->host;
                    if (!starts_with_windows_drive_letter(rest(pointer)) && !base->segments.empty() &&
                        is_windows_drive_letter(base->segments[0], true))
                        url.segments.push_back(base->segments[0]);
                }
                state = State::Path;
                --pointer;
            }
            break;
        case State::FileHost:
            if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (is_windows_drive_letter(buffer)) {
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.host = std::string();
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, true);
                    if (!host)
                        return std::move(host).error();
                    // "localhost" is stored as the empty host.
                    url.host = *host == "localhost" ? std::string() : std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else
                buffer += char(c);
            break;
        case State::PathStart:
            // Special URLs always have a path. One leading slash or backslash is consumed here,
            // and otherwise the byte is re-read as path.
            if (url.special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --pointer;
            } else if (c == '?') {
                url.query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c != end_of_input) {
                state = State::Path;
                if (c != '/')
                    --pointer;
            } else if (url.host) {
                // "foo://host" has an empty path list.
            }
            break;
        case State::Path:
            // Ends a segment. ".." pops one segment, and when no slash follows, an empty segment
            // is added so that "/a/b/.." ends as "/a/". A "." followed by a slash adds nothing.
            if (c == end_of_input || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                bool const slash = c == '/' || (url.special() && c == '\\');
                if (is_double_dot(buffer)) {
                    url.shorten();
                    if (!slash)
                        url.segments.emplace_back();
                } else if (is_single_dot(buffer) && !slash) {
                    url.segments.emplace_back();
                } else if (!is_single_dot(buffer)) {
                    // The first segment of a file path normalises "C|" to "C:".
                    if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.segments.push_back(buffer);
                }
                buffer.clear();
                // A segment can end on '?' or '#'. Those bytes switch to query or fragment instead
                // of being path text.
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                }
                if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else
                append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            break;
        case State::OpaquePath:
            if (c == '?') {
                url.query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.fragment = std::string();
                state = State::Fragment;
            } else if (c != end_of_input) {
                // Opaque paths encode only controls and non-ASCII bytes. Spaces, '<' and similar
                // bytes stay literal.
                append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;
        case State::Query:
            // Query bytes are buffered and encoded only at '#' or the end. Special schemes also
            // encode the apostrophe.
            if (c == '#' || c == end_of_input) {
                for (char const ch : buffer)
                    append_encoded(*url.query, static_cast<unsigned char>(ch),
                                   url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                }
            } else
                buffer += char(c);
            break;
        case State::Fragment:
            // The fragment was created as "" on entering this state, so it is always present here.
            if (c != end_of_input)
                append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            break;
        }
        if (pointer >= n)
            break;
    }
    // Special schemes other than file must end with a host. A relative parse that copied the
    // base's host passes this check.
    if (!url.opaque && !url.host && url.special() && url.scheme != "file")
        return fail("empty host");
    return from_parts(std::move(url));
}

} // namespace

bool Url::is_special() const { return scheme_is_special(scheme); }

// Returns the explicit port if set, else the scheme default. For "file" and non-special schemes it
// returns nullopt when no port is given.
std::optional<std::uint16_t> Url::effective_port() const
{
    if (port)
        return port;
    int const fallback = special_default_port(scheme);
    if (fallback < 0)
        return std::nullopt;
    return std::uint16_t(fallback);
}

std::string Url::serialize() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // With no host, a path starting with "//" would read back as an authority. "web+x" with
        // path "//a" becomes "web+x:/.//a", which parses back to the same path.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// Works on a copy: drops username, password and fragment but keeps the query.
std::string Url::serialize_for_display() const
{
    Url copy = *this;
    copy.username.clear();
    copy.password.clear();
    copy.fragment.reset();
    return copy.serialize();
}

// Strips the brackets of an IPv6 host, so "[::1]" gives "::1". Returns an empty string when there
// is no host.
std::string Url::bare_host() const
{
    if (!host)
        return {};
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        return host->substr(1, host->size() - 2);
    return *host;
}

Result<Url> parse_url(std::string_view text) { return run_parser(text, nullptr); }

// The base is split into Parts on every call. Only the text to resolve is re-parsed.
Result<Url> parse_url(std::string_view text, Url const& base)
{
    Parts const parts = to_parts(base);
    return run_parser(text, &parts);
}

// Keeps only ASCII letters, digits and "-._~". Every other byte, including each UTF-8 byte,
// becomes uppercase %XX, so "a b/é" becomes "a%20b%2F%C3%A9".
std::string percent_encode_component(std::string_view text)
{
    static char const hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char const ch : text) {
        auto const c = static_cast<unsigned char>(ch);
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace qvlt::http
