#pragma once
// An HTTPS server on 127.0.0.1 (plain HTTP when asked) that answers from routes the test sets. Its
// certificate comes from a CA made for this test run only; clients trust it through the CA file (in
// code, or through SSL_CERT_FILE for a child program). Every request is recorded; a path without a
// route answers 599 and is kept as unknown.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvlt::testing {

// The per-run CA and the server certificate for 127.0.0.1, made once per test program.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificates const& test_certificates();

using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;

class TlsServer {
public:
    explicit TlsServer(bool tls = true);
    ~TlsServer();

    // "https://127.0.0.1:PORT" + path.
    std::string url(std::string const& path) const;
    int port() const { return m_port; }

    void route(std::string const& path, Handler handler);
    // Answers `body` with `status` and a content type.
    void answer(std::string const& path, int status, std::string body, std::string type = "application/json");

    // Paths (with query) in arrival order, and those no route knew.
    std::vector<std::string> requests() const;
    std::vector<std::string> unknown() const;
    std::vector<httplib::Headers> request_headers() const;

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_tls = true;
    mutable std::mutex m_lock;
    std::map<std::string, Handler> m_routes;
    std::vector<std::string> m_requests;
    std::vector<httplib::Headers> m_headers;
    std::vector<std::string> m_unknown;
};

} // namespace qvlt::testing
