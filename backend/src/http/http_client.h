#pragma once
// The HTTP client of one command call. Every call makes its own client; a client keeps nothing
// between requests but its options (no connection reuse, no cookies), so nothing carries over.
//
// Error texts are final: "request failed: {}" when no final response headers arrived (a URL or a
// header value that cannot be sent, no connection, a close before the status line, a redirect chain
// that is too long, a stall), "read failed: {}" when the body broke off after the final headers. The
// detail is a short phrase, then " for url (URL)" when the URL is known; it never holds a header
// value, nor the user name or password of a URL. An allocation that fails on the way gives the
// phrase "out of memory"; a socket that cannot be opened for want of a descriptor, the system's
// words ("Too many open files").

#include "async/task.h"
#include "base/result.h"
#include "http/proxy.h"
#include "http/request.h"
#include "http/text_decoding.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvlt::platform {
class System;
}

namespace qvlt::http {

struct ClientOptions {
    // A transfer that moves no byte for this long fails ("request failed" before the final headers,
    // "read failed" after). This clock and the next start when the transfer gets its connection:
    // waiting for a free descriptor (transfer_engine.h) counts toward neither.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(120);
    // A transfer that moves fewer than low_speed_bytes * low_speed_time bytes in any stretch of
    // low_speed_time (slower than 1 KiB a second for two minutes, by default) fails the same way,
    // with "transfer too slow". Time spent handing a stream's chunk to its handler does not count.
    std::uint64_t low_speed_bytes = 1024;
    std::chrono::milliseconds low_speed_time = std::chrono::seconds(120);
    // A send or stream not finished this long after its first request went out, redirects and any
    // wait for a connection included, fails with "operation timed out". Absent: no such limit (the
    // package download).
    std::optional<std::chrono::milliseconds> total_limit = std::chrono::minutes(5);
    // A body longer than this fails with "read failed: response body too large ...", at once when
    // the answer declares a longer Content-Length.
    std::size_t body_limit = std::size_t(64) << 20;
    // CA bundle to trust. Absent: SSL_CERT_FILE from the environment when it is set and not empty,
    // else the system bundle.
    std::optional<std::string> trust_store_file;
    // Every request and every redirect must be https; anything else fails with
    // "request failed: URL scheme is not allowed for url (URL)".
    bool https_only = false;
    // The Windows Internet Settings proxy of the user, when the platform supplies it; consulted
    // only when the environment names no proxy for the request's scheme.
    std::optional<SystemProxySettings> system_proxy;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request, follows redirects (301, 302, 303, 307, 308; at most 10 in a row) and reads
    // the whole body as text, whatever the status. A worker that starts a call while nothing else is
    // in flight may move its bytes itself for a few milliseconds (transfer_engine.h); past that, or
    // when it cannot, the awaiting coroutine holds no thread while the transfer runs and resumes on
    // the worker pool. The client must outlive the task.
    virtual Task<Result<Response>> send(Request request) = 0;

    // The same exchange with the body handed over raw, chunk by chunk, as it arrives. The body
    // limit applies here too. `handler` must outlive the task.
    virtual Task<Result<StreamHead>> stream(Request request, StreamHandler const& handler) = 0;

    // The blocking forms, for tests and synchronous callers (never on a worker of the pool).
    Result<Response> send_blocking(Request request) { return block_on(send(std::move(request))); }
    Result<StreamHead> stream_blocking(Request request, StreamHandler const& handler)
    {
        return block_on(stream(std::move(request), handler));
    }
};

// A client reading its proxy settings and trust store through `system` (never the process
// environment directly, so that tests can give their own).
std::unique_ptr<HttpClient> make_http_client(platform::System const& system, ClientOptions options = {});

// The same with the environment given as a lookup function (tests give their own variables).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::unique_ptr<HttpClient> make_http_client(EnvironmentLookup environment, ClientOptions options = {});

} // namespace qvlt::http
