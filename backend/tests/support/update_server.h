#pragma once
// A TLS server on 127.0.0.1 for updater tests. Its certificate comes from a CA made for this test
// run only; clients trust it through the CA file (in code, or through SSL_CERT_FILE for a child
// program). Every request is recorded; a path without a route answers 599 and is kept as unknown.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvlt::test {

// A folder that is removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_file(std::filesystem::path const& path, std::string const& bytes);
std::string read_file(std::filesystem::path const& path);

// Runs a program (argv[0] found on PATH) and fails the test when it does not exit 0.
std::string run_tool(std::vector<std::string> const& argv);

// The per-run CA and the server certificate for 127.0.0.1, made once per test program.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path certificate;
    std::filesystem::path key;
};
TestCertificates const& test_certificates();

using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;

class UpdateServer {
public:
    explicit UpdateServer(bool tls = true);
    ~UpdateServer();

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

// Signs `file` with a minisign secret key (legacy form when asked); answers the signature file text.
std::string minisign_sign(std::filesystem::path const& key, std::filesystem::path const& file,
                          std::string const& trusted_comment, bool legacy = false);
std::string base64(std::string const& bytes);

std::filesystem::path source_dir();
std::filesystem::path build_dir();
std::filesystem::path test_secret_key();
std::filesystem::path test_public_key();

} // namespace qvlt::test
