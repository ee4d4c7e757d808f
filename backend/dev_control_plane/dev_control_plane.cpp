/*
 * Runs the local control plane: one HTTP server per loopback host for the API and, when asked, for
 * the portal, with all hosts of a role sharing one port and each server accepting on its own
 * thread. Every API request goes through Impl::api. It records the request, takes the first
 * matching scripted fault and waits out its delay or hang. It then drops the connection, sends the
 * fault's answer, or lets the service's routes answer, possibly cut mid-body. Paths under /dev/ go
 * to the control routes instead and are neither recorded nor faulted. The fault queue, the
 * recorded lists, the stopping flag and a generation counter share one mutex and condition
 * variable, which clear_faults and stop use to release waiting handlers.
 */
#include "dev_control_plane/dev_control_plane.h"

#include "dev_control_plane/portal.h"
#include "dev_control_plane/routes.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <thread>

namespace qvlt::dev_server {

namespace {

// Compares header names ignoring ASCII case; the lengths must match first, so std::equal never
// reads past the end of b.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

char const base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 with padding: each full 3-byte group becomes four characters, and a leftover of 1 or 2
// bytes becomes two or three characters padded with '=' to four. Example: 5 bytes give one full
// group (4 characters) plus a 2-byte rest (3 characters and one '='), 8 characters in all.
std::string base64_encode(std::string_view bytes)
{
    std::string out;
    std::size_t i = 0;
    // Writing the test as i + 2 < size rather than i < size - 2 keeps it from wrapping below zero
    // on inputs shorter than three bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        auto const n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0})
            out += base64_alphabet[(n >> shift) & 63];
    }
    if (auto const rest = bytes.size() - i; rest > 0) {
        auto n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += base64_alphabet[(n >> 18) & 63];
        out += base64_alphabet[(n >> 12) & 63];
        out += rest == 2 ? base64_alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Stops at the first '=', so anything after the padding is ignored, and leftover bits that don't
// fill a byte are dropped. Example: two characters carry 12 bits, giving one byte with 4 bits
// unused.
std::optional<std::string> base64_decode(std::string_view text)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        auto const* p = std::strchr(base64_alphabet, c);
        // strchr also finds the alphabet's terminating null, so a '\0' in the input has to be
        // refused separately.
        if (!p || c == 0)
            return std::nullopt;
        buffer = buffer << 6 | static_cast<unsigned>(p - base64_alphabet);
        bits += 6;
        // Older bits shifted past the top of the unsigned are never needed, since each byte is
        // taken below the remaining bits with the 0xFF mask.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Gives -1 for any family other than IPv4 and IPv6, so such sockets never match a real port.
int port_of(sockaddr_storage const& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in const&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 const&>(address).sin6_port);
    return -1;
}

// The server library does not hand its handlers the connection, so a fault that must close it before
// any byte of the answer looks the socket up by the two ports of the connection.
void shut_connection(int local_port, int remote_port)
{
    // Scans descriptors from 3 upward, skipping any that aren't sockets (getsockname fails). It
    // matches the local port first, then the peer's port, and shuts down only the first match;
    // shutdown ends reading and writing but leaves closing the descriptor to the library.
    for (int fd = 3; fd < 65536; ++fd) {
        sockaddr_storage local{}, remote{};
        socklen_t local_size = sizeof local, remote_size = sizeof remote;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0)
            continue;
        if (port_of(local) != local_port)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0 || port_of(remote) != remote_port)
            continue;
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
}

// Splits the query after the first '?' on '&', decoding keys and values with the library's URL
// decoder (plus as space). Pairs without '=' get an empty value, empty pairs are skipped and
// repeated keys all stay. Example: "/p?a=1&&b&a=2" gives a→1, a→2, b→"".
std::multimap<std::string, std::string> query_of(std::string const& target)
{
    std::multimap<std::string, std::string> query;
    auto const mark = target.find('?');
    if (mark == std::string::npos)
        return query;
    auto const text = target.substr(mark + 1);
    std::size_t start = 0;
    // Using <= lets the last pair run when the text doesn't end with '&'; for an empty query it
    // makes one pass over an empty pair and stops.
    while (start <= text.size()) {
        auto end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        auto const pair = text.substr(start, end - start);
        if (!pair.empty()) {
            auto const eq = pair.find('=');
            auto const key = httplib::detail::decode_url(pair.substr(0, eq), true);
            auto const value = eq == std::string::npos ? std::string() : httplib::detail::decode_url(pair.substr(eq + 1), true);
            query.emplace(key, value);
        }
        start = end + 1;
    }
    return query;
}

bool is_loopback(std::string const& host)
{
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1";
}

} // namespace

// ── Recorded requests and faults ──

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    // Returns the first header with that name in arrival order; header_count tells whether there
    // are more.
    for (auto const& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const
{
    return std::count_if(headers.begin(), headers.end(), [&](auto const& h) { return same_name(h.first, name); });
}

// Headers go out as a list of [name, value] pairs so their order and repeated names survive; the
// body is given both as text and as base64 for bodies that aren't valid text.
Json RecordedRequest::to_json() const
{
    Json list = Json::array();
    for (auto const& [key, value] : headers)
        list.push_back(Json::array({key, value}));
    return Json{
        {"method", method},          {"target", target}, {"headers", list}, {"body", body}, {"body_base64", base64_encode(body)},
        {"remote_port", remote_port}};
}

// Members left out keep Fault's defaults. Each member present is type-checked, and the first wrong
// one sets error and yields nothing.
std::optional<Fault> fault_from_json(Json const& value, std::string& error)
{
    if (!value.is_object()) {
        error = "a fault must be a JSON object";
        return std::nullopt;
    }
    Fault fault;
    // Both helpers return true for a missing key and leave the default untouched.
    auto text = [&](char const* key, std::string& out) {
        if (!value.contains(key))
            return true;
        if (!value[key].is_string()) {
            error = std::string(key) + " must be a string";
            return false;
        }
        out = value[key].get<std::string>();
        return true;
    };
    auto integer = [&](char const* key, int& out) {
        if (!value.contains(key))
            return true;
        if (!value[key].is_number_integer()) {
            error = std::string(key) + " must be an integer";
            return false;
        }
        out = value[key].get<int>();
        return true;
    };
    std::string close;
    std::string body_base64;
    int status = 0;
    if (!text("method", fault.method) || !text("path", fault.path) || !text("body", fault.body) ||
        !text("body_base64", body_base64) || !text("content_type", fault.content_type) || !text("close", close) ||
        !integer("times", fault.times) || !integer("delay_ms", fault.delay_ms) || !integer("status", status))
        return std::nullopt;
    // Checked after parsing, so a times of 0 or below -1 is refused even though it was a valid
    // integer.
    if (fault.times == 0 || fault.times < -1) {
        error = "times must be -1 (until cleared) or at least 1";
        return std::nullopt;
    }
    // status is read into a local, so an absent member leaves the optional empty, which lets the
    // service answer.
    if (value.contains("status"))
        fault.status = status;
    // A non-empty body_base64 replaces any "body" given beside it.
    if (!body_base64.empty()) {
        auto bytes = base64_decode(body_base64);
        if (!bytes) {
            error = "body_base64 is not base64";
            return std::nullopt;
        }
        fault.body = *bytes;
    }
    if (value.contains("hang")) {
        if (!value["hang"].is_boolean()) {
            error = "hang must be a boolean";
            return std::nullopt;
        }
        fault.hang = value["hang"].get<bool>();
    }
    if (value.contains("headers")) {
        if (!value["headers"].is_object()) {
            error = "headers must be an object of strings";
            return std::nullopt;
        }
        for (auto const& [key, header] : value["headers"].items()) {
            if (!header.is_string()) {
                error = "headers must be an object of strings";
                return std::nullopt;
            }
            fault.headers.emplace_back(key, header.get<std::string>());
        }
    }
    // An empty or missing close keeps Close::None; any other word is refused.
    if (close == "before_status")
        fault.close = Fault::Close::BeforeStatus;
    else if (close == "mid_body")
        fault.close = Fault::Close::MidBody;
    else if (!close.empty()) {
        error = "close must be \"before_status\" or \"mid_body\"";
        return std::nullopt;
    }
    return fault;
}

// An absent status and Close::None become JSON null; the body goes out only as text, without a
// base64 form.
Json fault_to_json(Fault const& fault)
{
    Json headers = Json::object();
    for (auto const& [key, value] : fault.headers)
        headers[key] = value;
    char const* close = fault.close == Fault::Close::BeforeStatus ? "before_status"
                        : fault.close == Fault::Close::MidBody    ? "mid_body"
                                                                  : nullptr;
    return Json{{"method", fault.method}, {"path", fault.path},
                {"times", fault.times},   {"status", fault.status ? Json(*fault.status) : Json()},
                {"body", fault.body},     {"content_type", fault.content_type},
                {"headers", headers},     {"delay_ms", fault.delay_ms},
                {"hang", fault.hang},     {"close", close ? Json(close) : Json()}};
}

// ── The server ──

struct DevControlPlane::Impl {
    // Passed to the control routes so a /dev/ request can reach the server's own fault and request
    // lists.
    DevControlPlane* owner = nullptr; // for the server's own controls
    DevServerOptions options;
    std::unique_ptr<Service> service;
    // One server per host in options.hosts for each role; the portal list stays empty when there
    // is no portal.
    std::vector<std::unique_ptr<httplib::Server>> api_servers, portal_servers;
    std::vector<std::thread> threads;
    int api_port = 0;
    int portal_port = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> recorded;
    std::vector<RecordedRequest> unknown; // requests no route took, API and controls alike
    std::deque<Fault> faults;
    // Bumped by each clear_faults; a hanging request compares it with the value it saw when it
    // began waiting.
    unsigned fault_generation = 0;
    // Set by stop under the mutex; it wakes every waiter and makes wait_out report false.
    bool stopping = false;

    // Faults are tried in queue order and the first match wins. A positive times counts down, and
    // the fault is erased when it reaches 0; -1 never counts down. The copy is taken before the
    // count changes. Example: times 2 answers two matching requests, then is gone.
    std::optional<Fault> take_fault(std::string const& method, std::string const& path)
    {
        std::lock_guard lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if (!it->method.empty() && it->method != method)
                continue;
            if (it->path != "*" && it->path != path)
                continue;
            auto fault = *it;
            if (it->times > 0 && --it->times == 0)
                faults.erase(it);
            return fault;
        }
        return std::nullopt;
    }

    // Waits for the delay, or until the faults are cleared or the server stops when hanging.
    // False when the server is stopping.
    bool wait_out(Fault const& fault)
    {
        // The generation is read under the lock the wait uses, so only a clear_faults after this
        // point releases a hang. A plain delay ends early only on stop; clearing the faults
        // doesn't shorten it.
        std::unique_lock lock(mutex);
        auto const generation = fault_generation;
        auto released = [&] { return stopping || (fault.hang && fault_generation != generation); };
        if (fault.hang)
            changed.wait(lock, released);
        else if (fault.delay_ms > 0)
            changed.wait_for(lock, std::chrono::milliseconds(fault.delay_ms), [&] { return stopping; });
        return !stopping;
    }

    // Copies what a recorded request keeps, without the connection's address entries.
    static RecordedRequest recorded_request(httplib::Request const& req)
    {
        RecordedRequest entry;
        entry.method = req.method;
        entry.target = req.target;
        for (auto const& [key, value] : req.headers) {
            // The library adds the connection's addresses as if they were request headers.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
                continue;
            entry.headers.emplace_back(key, value);
        }
        entry.body = req.body;
        entry.remote_port = req.remote_port;
        return entry;
    }

    void record(httplib::Request const& req)
    {
        auto entry = recorded_request(req);
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(entry));
        // Wakes wait_for_requests, which counts only recorded API requests; record_unknown doesn't
        // notify because nothing waits on that list.
        changed.notify_all();
    }

    void record_unknown(httplib::Request const& req)
    {
        auto entry = recorded_request(req);
        std::lock_guard lock(mutex);
        unknown.push_back(std::move(entry));
    }

    // Fills res from reply. With cut_body the answer is streamed by a provider that writes half
    // and returns false, ending the connection after the headers promised the full length. An
    // empty body is replaced by "{}" so there is a byte to cut (Content-Length 2, one byte sent).
    // Otherwise a reply with no type and no body leaves res with only its status and headers.
    static void write(httplib::Response& res, ServiceReply reply, bool cut_body)
    {
        res.status = reply.status;
        for (auto const& [key, value] : reply.headers)
            res.set_header(key.c_str(), value);
        if (cut_body) {
            // The Content-Length announces the whole body; half of it goes out, then the connection closes.
            auto const body = reply.shared_body ? *reply.shared_body : reply.body.empty() ? std::string("{}") : reply.body;
            res.set_content_provider(body.size(), reply.content_type, [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write(body.data(), body.size() / 2);
                return false;
            });
            return;
        }
        if (reply.content_type.empty() && reply.body.empty() && !reply.shared_body)
            return;
        // Drops any Content-Type copied from reply.headers, so the one set from reply.content_type
        // is the only one.
        auto const types = res.headers.equal_range("Content-Type");
        res.headers.erase(types.first, types.second);
        // The provider's lambda holds the shared pointer, which keeps the body alive until the
        // library has written it in the offset and length ranges it asks for.
        if (auto const body = std::move(reply.shared_body)) {
            // Sent from the service's own copy, which it keeps for the next request.
            res.set_content_provider(body->size(), reply.content_type,
                                     [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(body->data() + offset, length);
                                     });
            return;
        }
        // As set_content does, less its copy of a body that can be a fleet's 24 MB.
        res.body = std::move(reply.body);
        res.set_header("Content-Type", reply.content_type);
    }

    // header captures req by reference, so the ServiceRequest must be used before the handler
    // returns.
    ServiceRequest service_request(httplib::Request const& req)
    {
        ServiceRequest request;
        request.method = req.method;
        request.path = req.path;
        request.query = query_of(req.target);
        request.header = [&req](std::string const& name) -> std::optional<std::string> {
            if (!req.has_header(name))
                return std::nullopt;
            return req.get_header_value(name);
        };
        request.body = req.body;
        return request;
    }

    // Control paths under /dev/ skip recording and faults. Every other request is recorded first,
    // so faulted requests appear in the log too. A matched fault waits out its delay or hang.
    // After that, BeforeStatus (or a stop during the wait) shuts the socket with no answer. A
    // fault with a status answers with its own body. Otherwise the service answers with the
    // fault's headers added and the body cut when the fault is MidBody.
    void api(httplib::Request const& req, httplib::Response& res)
    {
        if (req.path.rfind("/dev/", 0) == 0) {
            auto routed = Routes::control(*service, owner, service_request(req));
            if (!routed.known)
                record_unknown(req);
            write(res, std::move(routed.reply), false);
            return;
        }
        record(req);
        auto const fault = take_fault(req.method, req.path);
        if (fault) {
            // After stop the handler must not answer; shutting the socket ends the client's wait,
            // and the handler returns at once.
            if (!wait_out(*fault)) {
                shut_connection(req.local_port, req.remote_port);
                return;
            }
            if (fault->close == Fault::Close::BeforeStatus) {
                shut_connection(req.local_port, req.remote_port);
                return;
            }
            if (fault->status) {
                ServiceReply reply;
                reply.status = *fault->status;
                reply.body = fault->body;
                reply.content_type = fault->content_type;
                reply.headers = fault->headers;
                write(res, std::move(reply), fault->close == Fault::Close::MidBody);
                return;
            }
        }
        // Reached with no fault, or with one that only delays, hangs, adds headers or cuts the
        // body.
        auto routed = Routes::api(*service, service_request(req));
        if (!routed.known)
            record_unknown(req);
        auto& reply = routed.reply;
        if (fault)
            for (auto const& header : fault->headers)
                reply.headers.push_back(header);
        write(res, std::move(reply), fault && fault->close == Fault::Close::MidBody);
    }

    // Bumping the generation and notifying releases every hanging request, even though the faults
    // themselves are already gone.
    void clear_faults()
    {
        std::lock_guard lock(mutex);
        faults.clear();
        ++fault_generation;
        changed.notify_all();
    }

    // Each server gets a pool of 32 worker threads, so at most 32 requests per server run at once,
    // hanging ones included.
    std::unique_ptr<httplib::Server> make_server()
    {
        auto server = std::make_unique<httplib::Server>();
        // Hanging and delayed requests hold a thread each; a short keep-alive lets stop() finish soon.
        server->new_task_queue = [] { return new httplib::ThreadPool(32); };
        server->set_keep_alive_timeout(2);
        server->set_read_timeout(5);
        return server;
    }

    int bind_all(std::vector<std::unique_ptr<httplib::Server>>& servers, int port)
    {
        for (auto const& host : options.hosts) {
            auto server = make_server();
            // Debian's cpp-httplib is a compiled library, and its listen() keeps the backlog of 5
            // it was built with, whatever CPPHTTPLIB_LISTEN_BACKLOG says here: a burst of
            // connects then waits on the kernel's SYN retries. Linux takes a new backlog from a
            // second listen() on a listening socket, so the socket is kept as it is made.
            int listening = -1;
            server->set_socket_options([&listening](socket_t sock) {
                httplib::default_socket_options(sock);
                listening = sock;
            });
            int bound = 0;
            if (port == 0 && servers.empty())
                bound = server->bind_to_any_port(host);
            else
                bound = server->bind_to_port(host, port) ? port : -1;
            // Restores the default callback so later sockets don't write through the reference to
            // listening, which goes out of scope with this iteration.
            server->set_socket_options(httplib::default_socket_options);
            if (bound > 0 && listening >= 0)
                (void)::listen(listening, CPPHTTPLIB_LISTEN_BACKLOG);
            if (bound <= 0) {
                if (!servers.empty() && host == "::1")
                    continue; // a machine without IPv6 loopback still serves on 127.0.0.1
                throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
            }
            port = bound;
            servers.push_back(std::move(server));
        }
        return port;
    }
};

// Hosts are checked before any bind, so a non-loopback address is refused without opening a port.
// The service is built only after binding because its default portal and download addresses name
// the ports just bound.
DevControlPlane::DevControlPlane(DevServerOptions options) : m(std::make_unique<Impl>())
{
    m->owner = this;
    // A client that goes away while an answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    for (auto const& host : options.hosts)
        if (!is_loopback(host))
            throw std::runtime_error("the local control plane listens on loopback addresses only, not " + host);
    m->options = std::move(options);
    auto& o = m->options;

    m->api_port = m->bind_all(m->api_servers, o.api_port);
    if (o.portal_port >= 0)
        m->portal_port = m->bind_all(m->portal_servers, o.portal_port);
    // With no portal, the default link points at localhost:3000.
    if (!o.portal_url_given)
        o.service.portal_url = "http://localhost:" + std::to_string(m->portal_port >= 0 ? m->portal_port : 3000);
    if (!o.download_base_given)
        o.service.download_base = "http://localhost:" + std::to_string(m->api_port);
    m->service = std::make_unique<Service>(o.service);

    // The handlers capture the raw Impl pointer; the Impl lives as long as the DevControlPlane,
    // whose stop joins the server threads.
    auto* impl = m.get();
    auto handler = [impl](httplib::Request const& req, httplib::Response& res) { impl->api(req, res); };
    // The library answers 400 to a POST without Content-Length before any handler runs, while HTTP
    // lets such a request carry no body; reading the body ourselves accepts it.
    auto reading = [impl](httplib::Request const& req, httplib::Response& res, httplib::ContentReader const& read) {
        // The request is const, so the body read through the content reader goes into a copy,
        // which api then sees like any other request.
        auto copy = req;
        copy.body.clear();
        read([&](char const* data, std::size_t size) {
            copy.body.append(data, size);
            return true;
        });
        impl->api(copy, res);
    };
    // Every path goes to api for these five methods; api itself sends /dev/ paths to the controls
    // and the rest to the service routes.
    for (auto& server : m->api_servers) {
        server->Get(".*", handler);
        server->Delete(".*", handler);
        server->Post(".*", reading);
        server->Put(".*", reading);
        server->Patch(".*", reading);
    }
    for (auto& server : m->portal_servers)
        mount_portal(*server, *m->service);
    // listen_after_bind runs the accept loop on its own thread, one thread per server, and stop
    // joins them.
    for (auto* list : {&m->api_servers, &m->portal_servers})
        for (auto& server : *list)
            m->threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    // The library's stop() does nothing until its accept loop runs, so a server stopped right after
    // it started would never end: wait for every loop.
    for (auto* list : {&m->api_servers, &m->portal_servers})
        for (auto& server : *list)
            while (!server->is_running())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DevControlPlane::~DevControlPlane() { stop(); }

// Can run more than once: a call after the threads were joined returns at once. Setting stopping
// and notifying first releases hanging and delayed handlers, so none is left waiting when the
// servers stop and the threads are joined.
void DevControlPlane::stop()
{
    {
        std::lock_guard lock(m->mutex);
        if (m->stopping && m->threads.empty())
            return;
        m->stopping = true;
        m->changed.notify_all();
    }
    for (auto* list : {&m->api_servers, &m->portal_servers})
        for (auto& server : *list)
            server->stop();
    for (auto& thread : m->threads)
        if (thread.joinable())
            thread.join();
    m->threads.clear();
}

// These return the ports bound in the constructor; with port 0 they give the port actually chosen.
int DevControlPlane::port() const { return m->api_port; }
int DevControlPlane::portal_port() const { return m->portal_port; }
std::string DevControlPlane::base_url() const { return "http://127.0.0.1:" + std::to_string(m->api_port); }
std::string DevControlPlane::portal_base_url() const { return "http://127.0.0.1:" + std::to_string(m->portal_port); }
Service& DevControlPlane::service() { return *m->service; }

// Appended at the end, so it is matched after every fault already pending.
void DevControlPlane::add_fault(Fault fault)
{
    std::lock_guard lock(m->mutex);
    m->faults.push_back(std::move(fault));
}

// Json::parse is asked not to throw; text that isn't JSON is then refused by fault_from_json's
// object check, and any error becomes std::invalid_argument.
void DevControlPlane::add_fault(std::string_view json)
{
    std::string error;
    auto fault = fault_from_json(Json::parse(json, nullptr, false), error);
    if (!fault)
        throw std::invalid_argument(error);
    add_fault(std::move(*fault));
}

// All are appended under one lock, so a request sees either none of them or all of them.
std::size_t DevControlPlane::add_faults(std::vector<Fault> faults)
{
    std::lock_guard lock(m->mutex);
    for (auto& fault : faults)
        m->faults.push_back(std::move(fault));
    return m->faults.size();
}

std::vector<Fault> DevControlPlane::faults() const
{
    std::lock_guard lock(m->mutex);
    return {m->faults.begin(), m->faults.end()};
}

void DevControlPlane::clear_faults() { m->clear_faults(); }

// Returns a copy so callers can read it without holding the lock.
std::vector<RecordedRequest> DevControlPlane::requests() const
{
    std::lock_guard lock(m->mutex);
    return m->recorded;
}

void DevControlPlane::clear_requests()
{
    std::lock_guard lock(m->mutex);
    m->recorded.clear();
}

std::vector<RecordedRequest> DevControlPlane::unknown_requests() const
{
    std::lock_guard lock(m->mutex);
    return m->unknown;
}

void DevControlPlane::clear_unknown_requests()
{
    std::lock_guard lock(m->mutex);
    m->unknown.clear();
}

// count is compared with the total recorded since the last clear_requests, not only with requests
// arriving after the call. Example: with 3 already recorded, count 3 returns true at once.
bool DevControlPlane::wait_for_requests(std::size_t count, int timeout_ms) const
{
    std::unique_lock lock(m->mutex);
    return m->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return m->recorded.size() >= count; });
}

} // namespace qvlt::dev_server
