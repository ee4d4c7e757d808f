/*
 * Picks the proxy for one request. choose_proxy reads the proxy variables in a fixed order and
 * checks the host against NO_PROXY with no_proxy_matches. Only when no variable names a proxy does
 * it fall back to the Windows settings, with their own bypass list and per-protocol server form.
 * IP hosts match only address and CIDR entries, and names match exactly or as a suffix at a dot.
 * IPv4 text is parsed here, and IPv6 text goes through parse_url.
 */
#include "http/proxy.h"

#include "base/text.h"

#include <cstdint>
#include <vector>

namespace qvlt::http {
namespace {

// A blank value counts as unset, so the next variable in order is tried instead.
std::optional<std::string> non_blank(EnvLookup const& env, std::string_view name)
{
    auto value = env(name);
    if (!value || is_blank(*value))
        return std::nullopt;
    return trim(*value);
}

// Empty pieces are kept: "a,,b" gives three parts and "" gives one empty part, which callers skip.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t const at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Dotted-decimal IPv4 into a 32-bit number.
bool parse_ipv4_text(std::string_view text, std::uint32_t& address)
{
    auto const parts = split(text, '.');
    if (parts.size() != 4)
        return false;
    address = 0;
    for (auto part : parts) {
        if (part.empty() || part.size() > 3)
            return false;
        unsigned value = 0;
        for (char const c : part) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 255)
            return false;
        address = (address << 8) | value;
    }
    return true;
}

// The canonical text of an IPv6 address, or empty.
std::string canonical_ipv6(std::string_view text)
{
    // The host may come bracketed or not; text without a colon is no IPv6 and gives empty.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string_view::npos)
        return {};
    // The URL parser decides whether the text is an address; a text it rejects gives empty.
    auto url = parse_url("http://[" + std::string(text) + "]/");
    return url ? url->bare_host() : std::string();
}

// An IP entry ("10.0.0.1", "10.0.0.0/8", "::1") against an IP host; IPv6 entries match exactly.
bool ip_entry_matches(std::string_view entry, std::string_view host)
{
    std::uint32_t host_v4 = 0;
    if (parse_ipv4_text(host, host_v4)) {
        std::size_t const slash = entry.find('/');
        std::uint32_t net = 0;
        // The network part must itself be dotted IPv4, so a name or IPv6 entry never matches an
        // IPv4 host.
        if (!parse_ipv4_text(entry.substr(0, slash), net))
            return false;
        int prefix = 32;
        if (slash != std::string_view::npos) {
            std::string_view const digits = entry.substr(slash + 1);
            // The prefix takes one or two digits and may not exceed 32.
            if (digits.empty() || digits.size() > 2)
                return false;
            prefix = 0;
            for (char const c : digits) {
                if (c < '0' || c > '9')
                    return false;
                prefix = prefix * 10 + (c - '0');
            }
            if (prefix > 32)
                return false;
        }
        std::uint32_t const mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
        return (host_v4 & mask) == (net & mask);
    }
    std::string const host_v6 = canonical_ipv6(host);
    // An empty canonical host matches nothing, so two unparsable texts never count as equal.
    return !host_v6.empty() && host_v6 == canonical_ipv6(entry);
}

// A host written as an address (dotted IPv4 or IPv6, bracketed or not) rather than a name.
bool is_ip_host(std::string_view host)
{
    std::uint32_t v4 = 0;
    return parse_ipv4_text(host, v4) || !canonical_ipv6(host).empty();
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A Windows bypass entry: "<local>" (a name without a dot), or a pattern with "*" wildcards.
bool wildcard_matches(std::string_view pattern, std::string_view text)
{
    // Each star first matches nothing. On a mismatch the text restarts one past where the latest
    // star began (mark), widening only that star. For "*.example.com" against "a.b.example.com",
    // the star grows to "a.b".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else
            return false;
    }
    // Trailing stars match an empty rest, so "a*" matches "a". The comparison is case-sensitive,
    // and callers lower both sides.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string with_scheme(std::string value)
{
    if (value.find("://") == std::string::npos)
        value.insert(0, "http://");
    return value;
}

} // namespace

bool no_proxy_matches(std::string_view no_proxy, std::string_view host)
{
    std::string const lowered_host = ascii_lower(host);
    // An address is matched by address and network entries only: a name entry such as ".0.0.1"
    // would otherwise catch 127.0.0.1 as a suffix.
    bool const ip_host = is_ip_host(lowered_host);
    for (auto part : split(no_proxy, ',')) {
        std::string entry = ascii_lower(trim(part));
        if (entry.empty())
            continue;
        // A "*" entry anywhere in the list sends every host direct.
        if (entry == "*")
            return true;
        if (ip_host) {
            if (ip_entry_matches(entry, lowered_host))
                return true;
            continue;
        }
        std::string_view name = entry;
        // "*.example.com" is treated exactly like ".example.com".
        if (name.size() > 1 && name[0] == '*' && name[1] == '.')
            name.remove_prefix(1);
        // A leading-dot entry matches sub-domains and the bare domain itself: ".example.com"
        // matches "a.example.com" and "example.com".
        if (!name.empty() && name[0] == '.') {
            if (ends_with(lowered_host, name) || lowered_host == name.substr(1))
                return true;
            continue;
        }
        if (lowered_host == name)
            return true;
        // A plain name also matches sub-domains, but only at a dot boundary: "example.com" matches
        // "a.example.com" but not "badexample.com".
        if (lowered_host.size() > name.size() && ends_with(lowered_host, name) &&
            lowered_host[lowered_host.size() - name.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string choose_proxy(Url const& url, EnvLookup const& env, std::optional<SystemProxySettings> const& system)
{
    std::string const host = url.bare_host();
    std::optional<std::string> chosen;
    if (url.scheme == "http") {
        // Only upper-case HTTP_PROXY is skipped under REQUEST_METHOD; lower-case http_proxy is
        // still read.
        if (!env("REQUEST_METHOD"))
            chosen = non_blank(env, "HTTP_PROXY");
        if (!chosen)
            chosen = non_blank(env, "http_proxy");
    } else if (url.scheme == "https") {
        chosen = non_blank(env, "HTTPS_PROXY");
        if (!chosen)
            chosen = non_blank(env, "https_proxy");
    }
    // For schemes other than http and https, only ALL_PROXY and all_proxy are consulted.
    if (!chosen)
        chosen = non_blank(env, "ALL_PROXY");
    if (!chosen)
        chosen = non_blank(env, "all_proxy");
    // Once a variable names a proxy, the Windows settings are never used, even when NO_PROXY sends
    // this host direct.
    if (chosen) {
        // A NO_PROXY that is set but empty still hides no_proxy; the fallback happens only when
        // NO_PROXY is unset.
        auto no_proxy = env("NO_PROXY");
        if (!no_proxy)
            no_proxy = env("no_proxy");
        if (no_proxy && no_proxy_matches(*no_proxy, host))
            return {};
        return with_scheme(*chosen);
    }

    if (!system || !system->enabled || is_blank(system->server))
        return {};
    for (auto part : split(system->bypass, ';')) {
        std::string const entry = ascii_lower(trim(part));
        if (entry.empty())
            continue;
        // "<local>" matches a host with neither dot nor colon, so dotted names and addresses never
        // count as local.
        if (entry == "<local>" ? host.find('.') == std::string::npos && host.find(':') == std::string::npos
                               : wildcard_matches(entry, ascii_lower(host)))
            return {};
    }
    std::string const server = trim(system->server);
    // Without "=", one server serves every scheme.
    if (server.find('=') == std::string::npos)
        return with_scheme(server);
    // Per-protocol form: "http=host:port;https=host:port".
    for (auto part : split(server, ';')) {
        std::string const entry = trim(part);
        std::size_t const equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        // The scheme key is compared in lower case, so "HTTPS=p:443" serves https URLs. A missing
        // key or empty value means a direct connection.
        if (ascii_lower(trim(entry.substr(0, equals))) == url.scheme) {
            std::string const value = trim(entry.substr(equals + 1));
            if (!value.empty())
                return with_scheme(value);
        }
    }
    return {};
}

} // namespace qvlt::http
