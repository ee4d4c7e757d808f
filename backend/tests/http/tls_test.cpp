// TLS against a loopback server whose certificate comes from a CA made for this run only. The CA
// reaches the client through its options or SSL_CERT_FILE, never through the system's store, and
// verification stays on throughout.

// Debian's cpp-httplib is built with OpenSSL; its pkg-config flags turn the TLS server on.
#include <httplib.h>

#include "http/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace qvlt::http {
namespace {

namespace fs = std::filesystem;

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("qvlt-tls-" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
        std::ofstream(s_dir / "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                                "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
        std::string const d = s_dir.string();
        std::string const ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::string const script =
            "cd '" + d + "' && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Quorvelt Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1"
            " && openssl req" + ec + "-keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile server.ext >/dev/null 2>&1";
        ASSERT_EQ(std::system(script.c_str()), 0) << "openssl could not make the test certificates";

        s_server = std::make_unique<httplib::SSLServer>((s_dir / "server.pem").c_str(), (s_dir / "server.key").c_str());
        ASSERT_TRUE(s_server->is_valid());
        s_server->Get("/hello", [](httplib::Request const&, httplib::Response& response) { response.set_content("secure", "text/plain"); });
        s_server->Get("/to-http", [](httplib::Request const&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "http://127.0.0.1:1/plain");
        });
        s_port = s_server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(s_port, 0);
        s_thread = std::thread([] { s_server->listen_after_bind(); });
        while (!s_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    static void TearDownTestSuite()
    {
        if (s_server)
            s_server->stop();
        if (s_thread.joinable())
            s_thread.join();
        s_server.reset();
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    }

    static std::string url(std::string_view path) { return "https://127.0.0.1:" + std::to_string(s_port) + std::string(path); }
    static std::string ca() { return (s_dir / "ca.pem").string(); }

    static std::unique_ptr<HttpClient> client(ClientOptions options, std::map<std::string, std::string> variables = {})
    {
        return make_http_client(
            [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
                auto found = variables.find(std::string(name));
                return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            std::move(options));
    }

    static inline fs::path s_dir;
    static inline std::unique_ptr<httplib::SSLServer> s_server;
    static inline std::thread s_thread;
    static inline int s_port = 0;
};

TEST_F(TlsTest, TrustsOnlyTheStoreItIsGiven)
{
    ClientOptions with_ca;
    with_ca.trust_store_file = ca();
    ClientOptions https_only = with_ca;
    https_only.https_only = true;
    struct Case { char const* why; ClientOptions options; std::map<std::string, std::string> variables; std::string want; };
    Case const cases[] = {
        {"the test CA given in code", with_ca, {}, "200 secure"},
        {"the test CA through SSL_CERT_FILE", {}, {{"SSL_CERT_FILE", ca()}}, "200 secure"},
        {"https only accepts https", https_only, {}, "200 secure"},
        {"the system store does not know the test CA", {}, {}, "request failed: error sending request for url (" + url("/hello") + ")"},
        {"an empty SSL_CERT_FILE means the system store", {}, {{"SSL_CERT_FILE", ""}},
         "request failed: error sending request for url (" + url("/hello") + ")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = client(c.options, c.variables)->send_blocking(Request::get(url("/hello")));
        EXPECT_EQ(response ? std::to_string(response->status) + " " + response->body : response.error_text(), c.want);
    }
}

TEST_F(TlsTest, ChecksTheNameInTheCertificate)
{
    ClientOptions options;
    options.trust_store_file = ca();
    // "localhost" is loopback too, but the certificate names only 127.0.0.1.
    std::string const by_name = "https://localhost:" + std::to_string(s_port) + "/hello";
    auto response = client(options)->send_blocking(Request::get(by_name));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: error sending request for url (" + by_name + ")");
}

TEST_F(TlsTest, HttpsOnlyRefusesARedirectToPlainHttp)
{
    ClientOptions options;
    options.trust_store_file = ca();
    options.https_only = true;
    auto response = client(options)->send_blocking(Request::get(url("/to-http")));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error_text(), "request failed: URL scheme is not allowed for url (http://127.0.0.1:1/plain)");
}

} // namespace
} // namespace qvlt::http
