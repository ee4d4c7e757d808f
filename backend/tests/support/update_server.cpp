/*
 * Provides support for updater tests, built around a loopback HTTP or HTTPS server that records
 * each request and routes by path. Around it sit a temporary folder removed with its contents,
 * whole-file read and write, and a runner for tools found on PATH that turns errors into test
 * failures. A per-program CA and server certificate come from openssl, and the server's
 * constructor fetches them through test_certificates(), whose CA file is what clients are pointed
 * at. Files are signed with the minisign tool and base64-encoded with libsodium.
 */
#include "support/update_server.h"

#include "platform/system.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

namespace qvlt::test {

TempFolder::TempFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder
    // with owner-only access, which is why the pattern is a mutable string. It returns null on
    // failure.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvlt-updates-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    // Errors are swallowed because a destructor must not throw; a folder that is already gone is
    // not a failure.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void write_file(std::filesystem::path const& path, std::string const& bytes)
{
    // Opened in binary mode with truncation, so the file holds exactly the given bytes, with no
    // newline translation and nothing left over from an earlier, longer content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Streams the whole file buffer in one go; a file that cannot be opened gives an empty string.
    text << in.rdbuf();
    return text.str();
}

std::string run_tool(std::vector<std::string> const& argv)
{
    auto& system = platform::real_system();
    // The program is looked up on PATH first, and its full path then replaces argv[0].
    auto program = system.find_program(argv[0]);
    if (!program) {
        // ADD_FAILURE marks the test failed but lets it go on, and callers then get an empty
        // result.
        ADD_FAILURE() << argv[0] << " is not installed";
        return {};
    }
    auto args = argv;
    args[0] = *program;
    auto result = system.run_captured(args);
    if (!result) {
        ADD_FAILURE() << argv[0] << ": " << result.error_text();
        return {};
    }
    // A non-zero exit fails the test, yet the captured standard output is still returned.
    if (!result->status.success())
        ADD_FAILURE() << argv[0] << " failed: " << result->err;
    return result->out;
}

TestCertificates const& test_certificates()
{
    // Function-local statics are initialised once on the first call, even with concurrent callers.
    // The folder and its files stay until the program ends.
    static TempFolder folder;
    static TestCertificates const made = [] {
        TestCertificates c{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
        auto const ca_key = (folder / "ca.key").string();
        auto const csr = (folder / "server.csr").string();
        auto const ext = folder / "server.ext";
        write_file(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", ca_key, "-out", c.ca_file.string(), "-days", "2", "-subj", "/CN=Quorvelt updater test CA",
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  c.key.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
        // The CA signs the server request; -CAcreateserial creates the serial file that a first
        // signing needs.
        run_tool({"openssl", "x509", "-req", "-in", csr, "-CA", c.ca_file.string(), "-CAkey", ca_key,
                  "-CAcreateserial", "-out", c.certificate.string(), "-days", "2", "-extfile", ext.string()});
        return c;
    }();
    return made;
}

UpdateServer::UpdateServer(bool tls) : m_tls(tls)
{
    if (tls) {
        auto const& certs = test_certificates();
        m_server = std::make_unique<httplib::SSLServer>(certs.certificate.c_str(), certs.key.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // The handler is copied out under the lock and called after it, so it runs unlocked and may
    // call route() or the accessors.
    auto dispatch = [this](httplib::Request const& request, httplib::Response& response) {
        Handler handler;
        {
            std::lock_guard lock(m_lock);
            auto target = request.path;
            // Params are held sorted by key, so /a?b=2&a=1 is recorded as /a?a=1&b=2. The route
            // lookup below uses the path without the query.
            if (!request.params.empty()) {
                std::string query;
                for (auto const& [key, value] : request.params)
                    query += (query.empty() ? "?" : "&") + key + "=" + value;
                target += query;
            }
            m_requests.push_back(target);
            m_headers.push_back(request.headers);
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
    // Binding before the thread starts fixes m_port before url() can be asked for it.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only ends a server whose accept loop has begun.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateServer::~UpdateServer()
{
    // stop() must come before join(), or the join would wait on an accept loop that never ends.
    m_server->stop();
    m_thread.join();
}

std::string UpdateServer::url(std::string const& path) const
{
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void UpdateServer::route(std::string const& path, Handler handler)
{
    std::lock_guard lock(m_lock);
    m_routes[path] = std::move(handler);
}

void UpdateServer::answer(std::string const& path, int status, std::string body, std::string type)
{
    // The answer keeps copies of status, body and type. A 204 answer goes out without a body.
    route(path, [status, body, type](httplib::Request const&, httplib::Response& response) {
        response.status = status;
        if (status != 204)
            response.set_content(body, type.c_str());
    });
}

std::vector<std::string> UpdateServer::requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

std::vector<std::string> UpdateServer::unknown() const
{
    std::lock_guard lock(m_lock);
    return m_unknown;
}

std::vector<httplib::Headers> UpdateServer::request_headers() const
{
    std::lock_guard lock(m_lock);
    return m_headers;
}

std::string minisign_sign(std::filesystem::path const& key, std::filesystem::path const& file,
                          std::string const& trusted_comment, bool legacy)
{
    auto const signature = file.string() + ".minisig";
    // Any earlier signature is removed first, so the text read back is the one this call wrote.
    // remove() on a missing file just returns false.
    std::filesystem::remove(signature);
    std::vector<std::string> argv = {"minisign", "-S", "-s", key.string(), "-m", file.string(), "-x", signature, "-t", trusted_comment};
    // Inserted right after -S, which gives minisign -S -l -s key ... for the legacy form.
    if (legacy)
        argv.insert(argv.begin() + 2, "-l");
    run_tool(argv);
    return read_file(signature);
}

std::string base64(std::string const& bytes)
{
    // sodium_base64_encoded_len counts the terminating NUL; for example, 3 input bytes give 5. The
    // buffer holds that NUL, and the resize drops it, leaving 4 characters.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// The source and build roots are fixed at compile time from the QVLT_SOURCE_DIR and QVLT_BUILD_DIR
// macros.
std::filesystem::path source_dir() { return QVLT_SOURCE_DIR; }
std::filesystem::path build_dir() { return QVLT_BUILD_DIR; }
std::filesystem::path test_secret_key() { return source_dir() / "tests/fixtures/updater-test.key"; }
std::filesystem::path test_public_key() { return source_dir() / "tests/fixtures/updater-test.pub"; }

} // namespace qvlt::test
