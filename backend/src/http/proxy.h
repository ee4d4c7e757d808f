#pragma once
// Which proxy a request goes through. libcurl would read only some of these variables (never
// upper-case HTTP_PROXY, never the REQUEST_METHOD rule), so the choice is made here and handed to
// curl for every request. Pure: the environment comes in as a lookup function.

#include "http/url.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qvlt::http {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The Windows Internet Settings of the current user (ProxyEnable, ProxyServer, ProxyOverride),
// consulted only when the environment names no proxy for the scheme.
struct SystemProxySettings {
    bool enabled = false;
    std::string server; // "host:port", or "http=host:port;https=host:port;..."
    std::string bypass; // "<local>;*.example.com;10.*"
};

// The proxy URL for `url`, or the empty text for a direct connection.
//   http:  HTTP_PROXY (ignored when REQUEST_METHOD is set, as under CGI a request header could have
//          set it), then http_proxy;  https: HTTPS_PROXY, then https_proxy;  then for both ALL_PROXY,
//          then all_proxy. A variable counts when it is set and not blank. NO_PROXY (else no_proxy)
//          lists hosts that go direct: "*" for all, domains (with or without a leading "." or
//          "*."; sub-domains match), IP addresses and CIDR ranges.
std::string choose_proxy(Url const& url, EnvLookup const& env, std::optional<SystemProxySettings> const& system = std::nullopt);

// True when `host` (bare, lower case, no brackets) is listed in a NO_PROXY value.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

} // namespace qvlt::http
