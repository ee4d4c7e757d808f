/*
 * The constructor binds a free loopback port and starts one acceptor thread, which gives each
 * accepted socket its own worker thread. A worker reads the request, records it under the shared
 * mutex and runs the handler with a Connection. Connection reaches back into the server for that
 * mutex, the stop flag and the condition variable, so a handler's wait ends as soon as the
 * destructor sets the flag. The destructor stops accepting before it joins the workers, because
 * accept_loop is the one place that adds to the worker list.
 */
#pragma once
// A raw HTTP server on 127.0.0.1 that a test scripts byte by byte: each connection's request is
// read (head, then a Content-Length body), kept for the test, and handed to the handler, which
// writes whatever bytes it likes and may wait or close early. A thread per connection, so many
// slow answers can be in flight at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qvlt::testing {

class LoopbackServer;

class Connection {
public:
    Connection(int fd, std::string request, LoopbackServer& server) : m_fd(fd), m_request(std::move(request)), m_server(server) {}

    std::string const& request() const { return m_request; }
    // The request target of the request line ("/v1/edges").
    std::string target() const
    {
        // For "GET /v1/edges HTTP/1.1" the spaces sit at 3 and 13, so the substring starts at 4
        // and is 13 - 3 - 1 = 9 characters long, giving "/v1/edges".
        auto const first = m_request.find(' ');
        auto const second = m_request.find(' ', first + 1);
        return m_request.substr(first + 1, second - first - 1);
    }

    void send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a vanished client into an error instead of a SIGPIPE
            // that would kill the test process; on such an error the rest of the bytes are dropped
            // without notice.
            ssize_t const sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            bytes.remove_prefix(std::size_t(sent));
        }
    }

    // Waits, or returns early when the server stops.
    void wait(std::chrono::milliseconds duration);

private:
    int m_fd;
    std::string m_request;
    LoopbackServer& m_server;
};

class LoopbackServer {
public:
    using Handler = std::function<void(Connection&)>;

    explicit LoopbackServer(Handler handler) : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int const yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port, which getsockname reads back below so that
        // url() can name it.
        address.sin_port = 0;
        // The large backlog lets many connections queue while earlier ones are still being served.
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 1024) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    // Setting the flag and notifying first ends every Connection::wait at once, and shutting down
    // the listener makes the blocked accept fail so that accept_loop returns.
    ~LoopbackServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            // The list is taken under the lock but joined outside it, because a worker still
            // inside wait needs the same mutex to finish.
            workers.swap(m_workers);
        }
        for (auto& worker : workers)
            worker.join();
    }

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path = "") const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    std::size_t connections() const { return m_connections.load(); }

private:
    friend class Connection;

    void accept_loop()
    {
        while (true) {
            int const fd = ::accept(m_listener, nullptr, nullptr);
            // accept fails once the destructor has shut down the listener.
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            // A connection accepted while stopping is closed unserved, so no worker is added after
            // the destructor has taken the list.
            if (m_stopping) {
                ::close(fd);
                return;
            }
            ++m_connections;
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    // The loop reads until the head and the body it announces are both in. For example, a blank
    // line found at 100 gives a head end of 104; with Content-Length 5, reading stops once 109
    // bytes are held.
    void serve(int fd)
    {
        std::string request;
        char buffer[65536];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        while (true) {
            if (head_end == std::string::npos) {
                head_end = request.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    head_end += 4;
                    wanted = head_end + content_length(request.substr(0, head_end));
                }
            }
            if (head_end != std::string::npos && request.size() >= wanted)
                break;
            ssize_t const got = ::recv(fd, buffer, sizeof buffer, 0);
            // If the client closes early, reading stops, and the partial request is still recorded
            // and handed to the handler.
            if (got <= 0)
                break;
            request.append(buffer, std::size_t(got));
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        Connection connection(fd, request, *this);
        m_handler(connection);
        ::shutdown(fd, SHUT_WR);
        // Drain what the client still sends so that closing does not reset the connection.
        timeval timeout{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
        ::close(fd);
    }

    static std::size_t content_length(std::string const& head)
    {
        std::string lowered;
        for (char const c : head)
            lowered += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // "\r\ncontent-length:" is 17 characters long, so at + 17 is where the value starts. stoul
        // skips leading spaces and stops at the "\r".
        auto const at = lowered.find("\r\ncontent-length:");
        if (at == std::string::npos)
            return 0;
        return std::stoul(lowered.substr(at + 17));
    }

    Handler m_handler;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
    std::vector<std::string> m_requests;
    std::atomic<std::size_t> m_connections{0};
};

inline void Connection::wait(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_server.m_mutex);
    // Returns once the duration has passed or the destructor sets m_stopping, whichever comes
    // first.
    m_server.m_wake.wait_for(lock, duration, [this] { return m_server.m_stopping; });
}

// A complete response with a Content-Length.
inline std::string http_response(std::string_view status_line, std::string_view body, std::string_view extra_headers = "")
{
    // Given ("HTTP/1.1 200 OK", "hi"), this yields "HTTP/1.1 200 OK\r\nContent-Length:
    // 2\r\n\r\nhi". Each extra header must end in its own "\r\n".
    return std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra_headers) +
           "\r\n" + std::string(body);
}

} // namespace qvlt::testing
