#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace qvlt::http {
namespace {

// Wraps a map as an EnvLookup. Names missing from the map give nullopt, so an unset variable stays
// distinct from one set to an empty string; the REQUEST_METHOD "" row relies on that difference.
EnvLookup environment(std::map<std::string, std::string> variables)
{
    // The map is moved into the lambda, so the lookup owns its copy and stays valid after the
    // caller's argument is gone.
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

// Parses the URL and asks choose_proxy with the map as the whole environment. The system settings
// default to none, so unless a caller passes them, only the variables can decide.
std::string proxy_for(std::string const& url, std::map<std::string, std::string> variables,
                      std::optional<SystemProxySettings> system = std::nullopt)
{
    auto parsed = parse_url(url);
    EXPECT_TRUE(parsed);
    return choose_proxy(*parsed, environment(std::move(variables)), system);
}

// The rows fix this order. For http, HTTP_PROXY comes before http_proxy, then ALL_PROXY or
// all_proxy. https reads HTTPS_PROXY and ignores HTTP_PROXY. A present REQUEST_METHOD, even an
// empty one, hides only the upper-case HTTP_PROXY. Blank values are skipped. Only one exclusion
// list is read: with NO_PROXY "other" and no_proxy "h", host h is not in "other", so p:1 is used
// and no_proxy is never consulted.
TEST(Proxy, ChoosesByTheSchemeInOrder)
{
    struct Case {
        char const* why;
        char const* url;
        std::map<std::string, std::string> variables;
        char const* want;
    };
    Case const cases[] = {
        {"nothing set", "http://h/", {}, ""},
        {"upper case first", "http://h/", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http://up:1"},
        {"lower case alone", "http://h/", {{"http_proxy", "low:3128"}}, "http://low:3128"},
        {"REQUEST_METHOD hides HTTP_PROXY only",
         "http://h/",
         {{"HTTP_PROXY", "up:1"}, {"http_proxy", "low:1"}, {"REQUEST_METHOD", "GET"}},
         "http://low:1"},
        {"REQUEST_METHOD with nothing else", "http://h/", {{"HTTP_PROXY", "up:1"}, {"REQUEST_METHOD", ""}}, ""},
        {"https uses its own", "https://h/", {{"HTTP_PROXY", "a:1"}, {"HTTPS_PROXY", "b:1"}}, "http://b:1"},
        {"https lower case", "https://h/", {{"https_proxy", "socks5h://s:1080"}}, "socks5h://s:1080"},
        {"ALL_PROXY for both", "https://h/", {{"ALL_PROXY", "all:1"}}, "http://all:1"},
        {"all_proxy last", "http://h/", {{"all_proxy", "all:2"}}, "http://all:2"},
        {"blank values do not count", "http://h/", {{"HTTP_PROXY", "  "}, {"ALL_PROXY", "all:1"}}, "http://all:1"},
        {"NO_PROXY before no_proxy",
         "http://h/",
         {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "other"}, {"no_proxy", "h"}},
         "http://p:1"},
        {"no_proxy when NO_PROXY is unset", "http://h/", {{"HTTP_PROXY", "p:1"}, {"no_proxy", "h"}}, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(proxy_for(c.url, c.variables), c.want);
    }
}

// Each row pairs an exclusion list and a host with whether the host goes direct.
TEST(Proxy, MatchesNoProxyEntries)
{
    struct Case {
        char const* list;
        char const* host;
        bool direct;
    };
    // "*" matches every host. A name entry matches the host itself or any subdomain on a label
    // boundary, so example.com catches api.example.com but not badexample.com. A leading "." or
    // "*." behaves the same way. Matching ignores letter case. Entries are split on commas and
    // trimmed of spaces. CIDR entries cover their network, and bracketed or fully written IPv6
    // forms compare equal. An empty list matches nothing.
    Case const cases[] = {
        {"*", "anything.example", true},
        {"example.com", "example.com", true},
        {"example.com", "api.example.com", true},
        {"example.com", "badexample.com", false},
        {".example.com", "api.example.com", true},
        {".example.com", "example.com", true},
        {"*.example.com", "api.example.com", true},
        {"EXAMPLE.com", "example.com", true},
        {" a , b ,example.com ", "example.com", true},
        {"10.0.0.0/8", "10.1.2.3", true},
        {"10.0.0.0/8", "11.1.2.3", false},
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"::1", "::1", true},
        {"[::1]", "0:0:0:0:0:0:0:1", true},
        {"", "example.com", false},
        {"example.com", "127.0.0.1", false},
        // Name entries are matched against names only, so a suffix of digits never catches an
        // address, while address and network entries still do.
        {".0.0.1", "127.0.0.1", false},
        {"*.0.1", "127.0.0.1", false},
        {"0.0.1", "127.0.0.1", false},
        {".1", "::1", false},
        {".0.0.1,127.0.0.1", "127.0.0.1", true},
        {"127.0.0.0/8", "127.0.0.1", true},
        {".0.1.example", "a.0.1.example", true},
    };
    for (auto const& c : cases) {
        // The trace joins list and host so that a failing row can be told apart without a separate
        // label.
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.direct);
    }
}

// Each system setting is used only when no environment variable chooses a proxy. The first field
// switches the settings on or off, as the disabled row shows.
TEST(Proxy, FallsBackToTheSystemSettings)
{
    // A bypass list separated by ";" with three kinds of entry. "<local>" catches names without a
    // dot, "*.corp.example" is a wildcard, and "10.*" catches addresses by prefix.
    SystemProxySettings single{true, "proxy.corp:8080", "<local>;*.corp.example;10.*"};
    // A server list of "scheme=host:port" pairs, from which the URL's scheme picks one.
    SystemProxySettings per_scheme{true, "http=hp:1;https=sp:2", ""};
    SystemProxySettings disabled{false, "proxy.corp:8080", ""};
    struct Case {
        char const* why;
        char const* url;
        std::map<std::string, std::string> variables;
        SystemProxySettings system;
        char const* want;
    };
    // "the environment comes first" uses the same single server that would otherwise apply, so
    // env:1 can only win by precedence.
    Case const cases[] = {
        {"one server for all", "https://api.example/", {}, single, "http://proxy.corp:8080"},
        {"the environment comes first", "https://api.example/", {{"HTTPS_PROXY", "env:1"}}, single, "http://env:1"},
        {"<local>: a name without a dot", "http://intranet/", {}, single, ""},
        {"wildcard bypass", "http://a.corp.example/", {}, single, ""},
        {"address bypass", "http://10.1.2.3/", {}, single, ""},
        {"per scheme: http", "http://x.example/", {}, per_scheme, "http://hp:1"},
        {"per scheme: https", "https://x.example/", {}, per_scheme, "http://sp:2"},
        {"switched off", "http://x.example/", {}, disabled, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(proxy_for(c.url, c.variables, c.system), c.want);
    }
}

} // namespace
} // namespace qvlt::http
