#pragma once
// URLs as browsers parse and write them (the WHATWG URL rules): scheme and host lower-cased, host
// names through IDNA, IPv4 and IPv6 hosts canonical, default ports dropped, dot segments resolved,
// and spaces, non-ASCII and other unsafe bytes of path, query and fragment percent-encoded with
// upper-case hexadecimal digits. Pure: no network, no clock.

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvlt::http {

struct Url {
    std::string scheme; // lower case, without ":"
    std::string username; // percent-encoded as serialised
    std::string password; // percent-encoded as serialised
    std::optional<std::string> host; // serialised host: ASCII, IPv6 in brackets; absent for "mailto:x"
    std::optional<std::uint16_t> port; // absent when missing or equal to the scheme's default
    std::string path; // serialised path ("/a/b"), or the opaque path of "mailto:x"
    std::optional<std::string> query; // without the "?"
    std::optional<std::string> fragment; // without the "#"

    // True for http, https, ws, wss, ftp and file, whose rules differ from the others.
    bool is_special() const;
    // The port in use: the explicit one, else the scheme's default (80, 443, ...), else absent.
    std::optional<std::uint16_t> effective_port() const;

    // The whole URL ("href").
    std::string serialize() const;
    // The same without user name, password and fragment: the form safe to show in an error text.
    std::string serialize_for_display() const;
    // Host without the IPv6 brackets, as a resolver or a proxy rule wants it.
    std::string bare_host() const;
};

// Parses an absolute URL. The error is a short phrase ("relative URL without a base", "invalid
// domain character", "invalid port number", ...).
Result<Url> parse_url(std::string_view text);

// Parses `text` relative to `base` (a redirect's Location against the request URL).
Result<Url> parse_url(std::string_view text, Url const& base);

// Percent-encodes every byte other than ASCII letters, digits, "-", ".", "_" and "~", with upper-
// case hexadecimal digits: the form of a query value.
std::string percent_encode_component(std::string_view text);

} // namespace qvlt::http
