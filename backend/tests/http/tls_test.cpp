// TLS against a loopback server whose certificate comes from a CA made for this run only. The CA
// reaches the client through its options or SSL_CERT_FILE, never through the system's store, and
// verification stays on throughout.

#include "http/http_client.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace qvlt::http {
namespace {

// One TlsServer is shared by every test in the suite. It is created in SetUpTestSuite and
// destroyed in TearDownTestSuite, so the tests must not depend on one another's requests.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<qvlt::testing::TlsServer>();
        s_server->answer("/hello", 200, "secure", "text/plain");
        // Redirects to a plain-http URL. The https-only test expects the refusal to name this
        // target, which shows the scheme check fires on the redirect.
        s_server->route("/to-http", [](httplib::Request const&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "http://127.0.0.1:1/plain");
        });
        // The port is kept so that a test can build a URL with a different host name on the same
        // server. A port of zero would mean the server has no usable port.
        s_port = s_server->port();
        ASSERT_GT(s_port, 0);
    }

    static void TearDownTestSuite() { s_server.reset(); }

    static std::string url(std::string_view path) { return s_server->url(std::string(path)); }
    // The path of the run's CA file, given either to trust_store_file or through SSL_CERT_FILE.
    static std::string ca() { return qvlt::testing::test_certificates().ca_file.string(); }

    // The client's environment is only the given map, so the process's real SSL_CERT_FILE or proxy
    // variables cannot change a result.
    static std::unique_ptr<HttpClient> client(ClientOptions options, std::map<std::string, std::string> variables = {})
    {
        return make_http_client(
            [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
                auto found = variables.find(std::string(name));
                return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            std::move(options));
    }

    static inline std::unique_ptr<qvlt::testing::TlsServer> s_server;
    static inline int s_port = 0;
};

TEST_F(TlsTest, TrustsOnlyTheStoreItIsGiven)
{
    ClientOptions with_ca;
    with_ca.trust_store_file = ca();
    ClientOptions https_only = with_ca;
    https_only.https_only = true;
    struct Case {
        char const* why;
        ClientOptions options;
        std::map<std::string, std::string> variables;
        std::string want;
    };
    // The untrusted and empty-SSL_CERT_FILE rows expect the same generic sending error. An empty
    // SSL_CERT_FILE therefore counts as unset and falls back to the system store, which lacks the
    // test CA. The https_only row shows that the option does not hinder https itself.
    Case const cases[] = {
        {"the test CA given in code", with_ca, {}, "200 secure"},
        {"the test CA through SSL_CERT_FILE", {}, {{"SSL_CERT_FILE", ca()}}, "200 secure"},
        {"https only accepts https", https_only, {}, "200 secure"},
        {"the system store does not know the test CA",
         {},
         {},
         "request failed: error sending request for url (" + url("/hello") + ")"},
        {"an empty SSL_CERT_FILE means the system store",
         {},
         {{"SSL_CERT_FILE", ""}},
         "request failed: error sending request for url (" + url("/hello") + ")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = client(c.options, c.variables)->send_blocking(Request::get(url("/hello")));
        // Folds success and failure into one string, such as "200 secure" or the error text, so a
        // single comparison covers both outcomes.
        EXPECT_EQ(response ? std::to_string(response->status) + " " + response->body : response.error_text(), c.want);
    }
}

TEST_F(TlsTest, ChecksTheNameInTheCertificate)
{
    ClientOptions options;
    options.trust_store_file = ca();
    // "localhost" is loopback too, but the certificate names only 127.0.0.1.
    std::string const by_name = "https://localhost:" + std::to_string(s_port) + "/hello";
    // The trusted CA is supplied, so only the host-name check can reject this connection. The
    // failure surfaces as the same generic sending error as an unknown CA.
    auto response = client(options)->send_blocking(Request::get(by_name));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: error sending request for url (" + by_name + ")");
}

TEST_F(TlsTest, HttpsOnlyRefusesARedirectToPlainHttp)
{
    ClientOptions options;
    options.trust_store_file = ca();
    options.https_only = true;
    // The error names the redirect target, not the requested URL, because the refusal happens on
    // the followed hop.
    auto response = client(options)->send_blocking(Request::get(url("/to-http")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: URL scheme is not allowed for url (http://127.0.0.1:1/plain)");
}

} // namespace
} // namespace qvlt::http
