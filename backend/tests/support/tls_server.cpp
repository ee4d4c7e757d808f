#include "support/tls_server.h"

#include "support/programs.h"
#include "support/temp_folder.h"

#include <chrono>
#include <stdexcept>

namespace qvlt::testing {

TestCertificates const& test_certificates()
{
    // Declared before made, so the folder exists when the lambda writes into it. As a
    // function-local static it lives until the program exits, so every server made later can still
    // read the files.
    static TempFolder folder;
    static TestCertificates const made = [] {
        TestCertificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
        auto const ca_key = folder / "ca.key";
        auto const csr = folder / "server.csr";
        auto const ext = folder / "server.ext";
        write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        // Step one makes a self-signed CA on an unencrypted P-256 key, valid for two days. Its key
        // is left in ca.key for the signing in step three.
        run_tool({"openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  ca_key,
                  "-out",
                  c.ca_file.string(),
                  "-days",
                  "2",
                  "-subj",
                  "/CN=Quorvelt updater test CA",
                  "-addext",
                  "basicConstraints=critical,CA:TRUE",
                  "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
        run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  c.key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
        // Step three has the CA sign the request, adding the extensions from server.ext.
        // -CAcreateserial creates the serial file that a first signing needs.
        run_tool({"openssl", "x509", "-req", "-in", csr, "-CA", c.ca_file.string(), "-CAkey", ca_key, "-CAcreateserial", "-out",
                  c.certificate.string(), "-days", "2", "-extfile", ext});
        return c;
    }();
    return made;
}

TlsServer::TlsServer(bool tls) : m_tls(tls)
{
    if (tls) {
        auto const& certs = test_certificates();
        m_server = std::make_unique<httplib::SSLServer>(certs.certificate.c_str(), certs.key.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // The handler is copied out under the lock and called after the lock is released. A slow
    // handler therefore does not hold back recording, and a handler may call route() or the
    // accessors without deadlock.
    auto dispatch = [this](httplib::Request const& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard lock(m_lock);
            auto target = request.path;
            // The query is rebuilt from the parsed parameters, which httplib keeps ordered by key,
            // so a request for /a?b=2&a=1 is recorded as /a?a=1&b=2.
            if (!request.params.empty()) {
                std::string query;
                for (auto const& [key, value] : request.params)
                    query += (query.empty() ? "?" : "&") + key + "=" + value;
                target += query;
            }
            m_requests.push_back(target);
            m_headers.push_back(request.headers);
            // Routes match on the path alone; the query never takes part in the lookup.
            auto const it = m_routes.find(request.path);
            if (it == m_routes.end())
                m_unknown.push_back(target);
            else
                handler = it->second;
        }
        if (handler)
            handler(request, response);
        else
            response.status = 599;
    };
    m_server->Get(".*", dispatch);
    m_server->Post(".*", dispatch);
    // An SSLServer whose certificate or key failed to load reports itself invalid here.
    if (!m_server->is_valid())
        throw std::runtime_error("the test server cannot start (certificate or key unreadable)");
    // Binds an ephemeral port before the thread starts, so m_port and url() are right as soon as
    // the constructor returns. A failure yields a value of zero or less.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a server whose accept loop has begun.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsServer::~TlsServer()
{
    // stop() ends the accept loop so that join() can return; joining first would wait forever.
    m_server->stop();
    m_thread.join();
}

std::string TlsServer::url(std::string const& path) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void TlsServer::route(std::string const& path, Handler handler)
{
    std::lock_guard lock(m_lock);
    m_routes[path] = std::move(handler);
}

void TlsServer::answer(std::string const& path, int status, std::string body, std::string type)
{
    // The lambda keeps its own copies of status, body and type, so the caller's arguments may go
    // out of scope. A 204 answer carries no body, whatever body was given.
    route(path, [status, body, type](httplib::Request const&, httplib::Response& response) {
        response.status = status;
        if (status != 204)
            response.set_content(body, type.c_str());
    });
}

// Returns a copy, so the caller's vector cannot change under it while requests keep arriving.
std::vector<std::string> TlsServer::requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::vector<std::string> TlsServer::unknown() const
{
    std::lock_guard lock(m_lock);
    return m_unknown;
}

std::vector<httplib::Headers> TlsServer::request_headers() const
{
    std::lock_guard lock(m_lock);
    return m_headers;
}

} // namespace qvlt::testing
