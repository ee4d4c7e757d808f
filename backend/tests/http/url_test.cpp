/*
 * Tests parse_url and its serialisers. It covers absolute parsing, relative resolution against a
 * base, the accessors the client reads, and percent_encode_component. Table rows pair an input
 * with its expected serialised form. The first test also re-parses each result to check that
 * serialising is a fixed point, and the relative test expects every row to parse.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace qvlt::http {
namespace {

// Expected forms were taken once from Node's URL (the WHATWG parser of a browser engine); a null
// expectation means that parser refuses the input. The rows cover letter case, IDNA, the IPv4 and
// IPv6 forms, ports, dot segments, percent-encoding of path, query and fragment, credentials,
// backslashes, forbidden host characters, missing schemes and hosts, and other schemes.
struct Case {
    char const* input;
    // In ResolvesRelativeReferencesAgainstABase no row has a null href, since every relative
    // reference there is expected to resolve.
    char const* href;
};

// Dot segments trace like this for "/a/./b/../c/%2e/%2E%2e/d". The segment "." and "%2e" are
// dropped, while ".." and "%2E%2e" pop the previous segment, so the path goes a, b, back to a,
// then c, back to a, then d, giving "/a/d". Default ports are dropped for http and https, and also
// for ws and wss. Port 65536 and non-digit ports are refused. Existing percent-escapes keep their
// written case, as "%7e" and "%7E" show.
TEST(Url, ParsesAndSerialisesAsBrowsersDo)
{
    Case const cases[] = {
        {"http://127.0.0.1:18080/v1/devices/config", "http://127.0.0.1:18080/v1/devices/config"},
        {"HTTP://Example.COM/A/b", "http://example.com/A/b"},
        {"  http://h/x  ", "http://h/x"},
        {"http://h/a b/c\077x=1 2#f g", "http://h/a%20b/c\077x=1%202#f%20g"},
        {"http://h/caf\303\251\077q=\303\251#\303\251", "http://h/caf%C3%A9\077q=%C3%A9#%C3%A9"},
        {"http://h/%7euser/%7Ea", "http://h/%7euser/%7Ea"},
        {"http://h/a/./b/../c/%2e/%2E%2e/d", "http://h/a/d"},
        {"http://h/a/..", "http://h/"},
        {"http://h/a/.", "http://h/a/"},
        {"http://h:80/", "http://h/"},
        {"https://h:443/", "https://h/"},
        {"http://h:8080", "http://h:8080/"},
        {"http://h:/x", "http://h/x"},
        {"http://h:65535/", "http://h:65535/"},
        {"http://h:65536/", nullptr},
        {"http://h:12a/", nullptr},
        {"http://user:pa ss@h/", "http://user:pa%20ss@h/"},
        {"http://user@h/", "http://user@h/"},
        {"http://@h/", "http://h/"},
        {"http://a@b@h/", "http://a%40b@h/"},
        {"http://h\134a\134b", "http://h/a/b"},
        {"http://h/\077a='b'&c=\042d\042", "http://h/\077a=%27b%27&c=%22d%22"},
        {"http://h/`{}<>|^", "http://h/%60%7B%7D%3C%3E|^"},
        {"http://h/#`{}<>", "http://h/#%60{}%3C%3E"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://1.2.3.4.5/", nullptr},
        {"http://256.0.0.1/", nullptr},
        {"http://1.2.3.256/", nullptr},
        {"http://999999999999/", nullptr},
        {"http://foo.0x/", nullptr},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[::1/", nullptr},
        {"http://[g::1]/", nullptr},
        {"http://b\303\274cher.example/", "http://xn--bcher-kva.example/"},
        {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
        {"http://EXAMPLE.\303\251.com/", "http://example.xn--9ca.com/"},
        {"http://\321\201\320\260\320\271\321\202.\321\200\321\204/", "http://xn--80aswg.xn--p1ai/"},
        {"http://a..b/", "http://a..b/"},
        {"http://-x-.com/", "http://-x-.com/"},
        {"http://h%20x/", nullptr},
        {"http://h x/", nullptr},
        {"http://h%41/", "http://ha/"},
        {"http://xn--/", nullptr},
        {"http://a<b/", nullptr},
        {"http:///h/", "http://h/"},
        {"http:h/x", "http://h/x"},
        {"http://", nullptr},
        {"http://:80/", nullptr},
        {"h/x", nullptr},
        {"127.0.0.1:8080/x", nullptr},
        {"", nullptr},
        {"mailto:a@b", "mailto:a@b"},
        {"ftp://h/", "ftp://h/"},
        {"file:///C:/x/../y", "file:///C:/y"},
        {"file://localhost/etc/x", "file:///etc/x"},
        {"foo://Host/A%20b\077x y", "foo://Host/A%20b\077x%20y"},
        {"foo:/a/../b", "foo:/b"},
        {"ws://h:80/", "ws://h/"},
        {"wss://h:443/x", "wss://h/x"},
        {"http://h/a\011b\012c", "http://h/abc"},
        {"http://h/\077q=%zz%41", "http://h/\077q=%zz%41"},
        {"http://h/\001x", "http://h/%01x"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"http://h/\360\237\230\200", "http://h/%F0%9F%98%80"},
        {"https://h/updates/{{target}}/{{current_version}}", "https://h/updates/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        if (!c.href) {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when url holds a value. It then shows the form that was wrongly accepted.
            EXPECT_FALSE(url) << url->serialize();
            continue;
        }
        ASSERT_TRUE(url) << url.error_text();
        EXPECT_EQ(url->serialize(), c.href);
        // Serialising is stable: the written form parses to itself.
        auto again = parse_url(url->serialize());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->serialize(), c.href);
    }
}

TEST(Url, ResolvesRelativeReferencesAgainstABase)
{
    // The base carries credentials, a port, a query and a fragment, so each row shows which of
    // these a reference keeps.
    auto base = parse_url("http://user:pw@h:8080/a/b?q#frag");
    ASSERT_TRUE(base);
    // A path reference replaces the last segment. "//other/y" drops credentials and port. "?z"
    // keeps the path but drops query and fragment, and "#f" keeps the query. ".." above the root
    // stops at "/". "http:x" with the base's own scheme is resolved as relative. An empty
    // reference gives the base without its fragment.
    Case const cases[] = {
        {"c", "http://user:pw@h:8080/a/c"},
        {"/x", "http://user:pw@h:8080/x"},
        {"//other/y", "http://other/y"},
        {"\077z", "http://user:pw@h:8080/a/b\077z"},
        {"#f", "http://user:pw@h:8080/a/b\077q#f"},
        {"../..", "http://user:pw@h:8080/"},
        {"../../../x", "http://user:pw@h:8080/x"},
        {"https://o/", "https://o/"},
        {"", "http://user:pw@h:8080/a/b\077q"},
        {"http:x", "http://user:pw@h:8080/a/x"},
        {"http:/x", "http://user:pw@h:8080/x"},
        {" c d ", "http://user:pw@h:8080/a/c%20d"},
        {"\134x", "http://user:pw@h:8080/x"},
        {"./", "http://user:pw@h:8080/a/"},
        {"\303\251", "http://user:pw@h:8080/a/%C3%A9"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input, *base);
        ASSERT_TRUE(url) << url.error_text();
        EXPECT_EQ(url->serialize(), c.href);
    }
}

TEST(Url, GivesPartsForTheClient)
{
    // The input has credentials, a bracketed IPv6 host, a port, a query and a fragment, so each
    // accessor has something to drop or keep.
    auto url = parse_url("http://me:secret@[::1]:8080/p?q#f");
    ASSERT_TRUE(url);
    // The display form drops the user and password and the fragment but keeps the query.
    EXPECT_EQ(url->serialize_for_display(), "http://[::1]:8080/p?q");
    // bare_host removes the IPv6 brackets.
    EXPECT_EQ(url->bare_host(), "::1");
    EXPECT_EQ(url->effective_port(), 8080);
    auto https = parse_url("HTTPS://h");
    ASSERT_TRUE(https);
    EXPECT_EQ(https->scheme, "https");
    // With no port written, effective_port falls back to the scheme's default.
    EXPECT_EQ(https->effective_port(), 443);
    // A relative reference with no base fails with this exact text.
    EXPECT_EQ(parse_url("h/x").error_text(), "relative URL without a base");
}

TEST(Url, EncodesQueryComponents)
{
    // Letters, digits and "-", "_", ".", "~" pass unchanged.
    EXPECT_EQ(percent_encode_component("eu-west_1.a~"), "eu-west_1.a~");
    // Everything else is escaped, including "/" and "+". A space becomes "%20" rather than "+",
    // and each non-ASCII byte becomes its own upper-case "%XX".
    EXPECT_EQ(percent_encode_component("a b&c=d/\xc3\xa9+"), "a%20b%26c%3Dd%2F%C3%A9%2B");
}

} // namespace
} // namespace qvlt::http
