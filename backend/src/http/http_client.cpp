// The HTTP client over libcurl. Each request hop gets a fresh easy handle (no connection, cookie or
// session survives, and every request says `Connection: close`), redirects are followed here
// rather than by curl (so tokens can be dropped on a change of origin and every hop's scheme is
// checked), and the proxy is chosen here. Handles are set up and read on the worker pool; the
// transfer itself runs on the one I/O thread (transfer_engine.h), and the call's coroutine holds no
// thread meanwhile.
//
// This file holds the client: a hop's set-up (curl's options and callbacks), its life from the
// awaiter to its outcome, and the redirects between hops. A stream's hand-over to the pool is the
// relay's (stream_relay.h), the time limits are the clocks' (transfer_clocks.h), and which text a
// failed hop gives is the failure type's (failure.h).

#include "http/http_client.h"

#include "async/async_runtime.h"
#include "base/fault_points.h"
#include "base/text.h"
#include "http/curl_memory.h"
#include "http/failure.h"
#include "http/proxy.h"
#include "http/stream_relay.h"
#include "http/transfer_clocks.h"
#include "http/transfer_engine.h"
#include "http/url.h"
#include "platform/large_blocks.h"
#include "platform/system.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>

namespace qvlt::http {

namespace {

// Control characters written as escapes, so that the description stays one line whatever was typed.
std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
            out += escaped;
        } else
            out += c;
    }
    return out;
}

// An unparsable URL is shown as typed, less anything that looks like credentials before an "@" in
// the authority, with control characters escaped.
std::string display_raw(std::string_view text)
{
    std::string shown(trim_view(text));
    std::size_t const start = shown.find("://");
    {
        std::size_t const authority = start == std::string::npos ? 0 : start + 3;
        std::size_t const end = shown.find_first_of("/?#", authority);
        std::size_t const at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end))
            shown.erase(authority, at + 1 - authority);
    }
    return escape_controls(shown);
}

// A Location's bytes that are not UTF-8 are percent-encoded one by one, as browsers do, instead of
// being read as U+FFFD: the redirect then lands where the server pointed.
std::string encode_stray_bytes(std::string_view location)
{
    std::string out;
    out.reserve(location.size());
    std::size_t i = 0;
    while (i < location.size()) {
        auto const lead = static_cast<unsigned char>(location[i]);
        std::size_t const length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 1 || (length > 1 && is_valid_utf8(location.substr(i, length)))) {
            out.append(location.substr(i, length));
            i += length;
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(lead));
        out += escaped;
        ++i;
    }
    return out;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    // curl gives null when it runs out of memory, and the list stays as it was: a request must
    // then not go out without the header.
    void add(std::string const& line)
    {
        curl_slist* const longer = curl_slist_append(list, line.c_str());
        if (!longer)
            throw std::bad_alloc();
        list = longer;
    }
};

// A text option: curl copies the text, and says so when it could not.
void set_text(CURL* curl, CURLoption option, char const* text)
{
    if (curl_easy_setopt(curl, option, text) == CURLE_OUT_OF_MEMORY)
        throw std::bad_alloc();
}

// A host curl connects to without asking a resolver: an IPv4 address as the URL parser writes it,
// or an IPv6 address in brackets.
bool is_address_literal(std::string_view host)
{
    if (!host.empty() && host.front() == '[')
        return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// One request hop: its easy handle and everything curl's callbacks write, on the I/O thread. The
// pool reads the results only after the call was resumed (stream_relay.h says by whom).
struct Hop final : IoTransfer {
    ClientOptions const* options = nullptr;
    std::string shown_url;

    long status = 0;
    HeaderFields headers;
    bool head_complete = false;
    bool redirecting = false;
    std::optional<std::uint64_t> declared;
    std::string body; // a plain call's body, as collected
    std::uint64_t received = 0;
    CURLcode code = CURLE_OK;
    bool address_only = false; // no proxy, and the host is an address: curl looks up no name
    std::uint64_t refused_before = 0; // curl's refused allocations when the hop was set up
    std::uint64_t header_bytes = 0; // of every head, as the header callback saw them

    HopFailure failure;
    TransferClocks clocks;
    StreamRelay relay{*this, failure.out_of_memory};

    Hop() = default;
    Hop(Hop const&) = delete;
    Hop& operator=(Hop const&) = delete;
    ~Hop() override
    {
        if (easy)
            curl_easy_cleanup(easy);
    }

    // I/O thread: a body of unknown length grows by doubling, as a string does, but never past
    // the body limit. A string's own growth would take a buffer of 128 MiB to go past 64 MiB and
    // hold it beside the old one while copying, only for the body to be refused.
    void append_body(char const* data, std::size_t length)
    {
        std::size_t const needed = body.size() + length;
        if (needed > body.capacity()) {
            std::size_t const doubled = std::max(body.capacity() * 2, std::size_t(64) << 10);
            std::string grown;
            grown.reserve(std::max(needed, std::min(doubled, options->body_limit)));
            platform::advise_huge_pages(grown.data(), grown.capacity());
            grown.append(body);
            body.swap(grown);
        }
        body.append(data, length);
    }

    void pause_receiving()
    {
        if (clocks.paused())
            return;
        curl_easy_pause(easy, CURLPAUSE_RECV);
        clocks.pausing(Clock::now());
    }

    // I/O thread, from a callback: the head goes to the pool, and receiving stops until the pool
    // has judged it. False when no worker could take it. Throws std::bad_alloc, with nothing
    // changed, when the head cannot be queued.
    bool hand_over_head(StreamHead head)
    {
        relay.queue_head(std::move(head));
        pause_receiving();
        return relay.start_job();
    }

    // I/O thread, from a callback: body bytes go to the pool. False when no worker could take
    // them. Throws std::bad_alloc when a chunk's buffer cannot be had.
    bool hand_over_body(char const* data, std::size_t length)
    {
        auto const gathered = relay.gather(data, length, Clock::now());
        if (gathered.stop_receiving)
            pause_receiving();
        return !gathered.due || relay.start_job();
    }

    void finished(CURLcode result) override
    {
        code = result;
        relay.curl_finished();
    }

    bool check_limits(Clock::time_point now, Clock::time_point& next_check) override
    {
        if (!clocks.within_deadline(now, next_check)) {
            failure.timed_out = true;
            return false;
        }
        if (relay.handler && !relay.hand_over_waiting(now, next_check))
            return false;
        switch (clocks.check_progress(now, next_check)) {
        case TransferClocks::Lapse::stalled: failure.stalled = true; return false;
        case TransferClocks::Lapse::slow: failure.slow = true; return false;
        case TransferClocks::Lapse::none: break;
        }
        return true;
    }

    void admitted(Clock::time_point now) override { clocks.admitted(now); }
    void resuming(Clock::time_point now) override { clocks.resuming(now); }
};

std::size_t read_header(Hop& hop, char* data, std::size_t length)
{
    std::string_view line(data, length);
    std::size_t const total = line.size();
    hop.clocks.moved += total;
    // After the final head only trailers of a chunked body can follow; they change nothing.
    if (hop.head_complete)
        return total;
    hop.header_bytes += total;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (an interim 1xx, or the next response after one).
        hop.headers.clear();
        hop.status = 0;
        std::size_t const space = line.find(' ');
        if (space != std::string_view::npos) {
            long code = 0;
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i)
                if (line[i] >= '0' && line[i] <= '9')
                    code = code * 10 + (line[i] - '0');
            hop.status = code;
        }
        return total;
    }
    if (line.empty()) {
        if (hop.status >= 200) {
            hop.head_complete = true;
            hop.redirecting = is_redirect(hop.status) && find_header(hop.headers, "Location").has_value();
            auto const declared = declared_length(hop.headers);
            if (declared.malformed) {
                hop.failure.malformed = true;
                return 0;
            }
            hop.declared = declared.length;
            if (hop.redirecting)
                return total;
            if (declared.length && *declared.length > hop.options->body_limit) {
                hop.failure.too_large = true; // known now: no need to read up to the limit first
                return 0;
            }
            if (!hop.relay.handler) {
                if (declared.length) {
                    hop.body.reserve(std::size_t(*declared.length)); // one buffer, never grown and copied
                    platform::advise_huge_pages(hop.body.data(), hop.body.capacity());
                }
            } else if (hop.relay.handler->on_head) {
                StreamHead head;
                head.status = std::uint16_t(hop.status);
                head.headers = hop.headers;
                head.content_length = declared.length;
                head.final_url = hop.shown_url;
                if (!hop.hand_over_head(std::move(head)))
                    return 0;
            }
        }
        return total;
    }
    std::size_t const colon = line.find(':');
    if (colon != std::string_view::npos)
        hop.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_view(line.substr(colon + 1))));
    return total;
}

std::size_t read_body(Hop& hop, char* data, std::size_t length)
{
    hop.clocks.moved += length;
    if (hop.redirecting)
        return length; // the body of a redirect is not wanted
    hop.received += length;
    if (hop.received > hop.options->body_limit) {
        hop.failure.too_large = true;
        return 0;
    }
    if (hop.relay.handler) {
        if (hop.relay.handler->on_chunk && !hop.hand_over_body(data, length))
            return 0;
    } else
        hop.append_body(data, length);
    return length;
}

// curl's callbacks run inside curl's C code on the I/O thread, where no exception may pass: a
// callback that fails, for want of memory or otherwise, stops its own transfer, and only that one.
template <std::size_t (*Read)(Hop&, char*, std::size_t)>
std::size_t guarded(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& hop = *static_cast<Hop*>(user);
    try {
        return Read(hop, data, size * count);
    } catch (std::bad_alloc const&) {
        hop.failure.out_of_memory = true;
    } catch (...) {
        hop.relay.keep_exception(std::current_exception());
    }
    return 0;
}

// Opens the transfer's sockets as curl would, keeping the system's reason when it cannot.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address)
{
    curl_socket_t const opened = ::socket(address->family, address->socktype, address->protocol);
    if (opened == CURL_SOCKET_BAD)
        static_cast<Hop*>(user)->failure.socket_error = errno;
    return opened;
}

// curl starts its resolver for every hop, also for an address that needs no lookup; starting it
// takes a thread, which fails when memory is short. The fault point stands for that failure: the
// hop then ends as curl ends it then, unable to resolve the host (failure.h).
int on_resolver_start(void*, void*, void*)
{
    try {
        fault::pass(fault::Point::AddressLookup);
    } catch (std::bad_alloc const&) {
        return 1;
    }
    return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    static_cast<Hop*>(user)->clocks.uploaded = std::uint64_t(uploaded);
    return 0;
}

// The longest a worker drives its own plain call's transfer (transfer_engine.h) before the I/O
// thread takes over: a local server answers well within it, and a worker is not kept from the
// pool's other work for longer.
constexpr auto longest_own_drive = std::chrono::milliseconds(5);

// Hands the hop to the I/O thread and suspends the call until the hop has finished. A plain call
// (no stream) started on a worker of its own pool may instead be carried through by that worker,
// and then goes on at once without being suspended.
struct HopAwaiter {
    Hop& hop;
    std::optional<Error> start_error;
    bool out_of_memory = false;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> call)
    {
        hop.relay.continuation = call;
        try {
            if (!hop.relay.handler && AsyncRuntime::current() == hop.relay.runtime) {
                auto driven = TransferEngine::instance().start_and_drive(hop, *hop.relay.runtime, longest_own_drive);
                if (!driven) {
                    start_error = std::move(driven).error();
                    return false;
                }
                if (!*driven)
                    return true; // as below: the call may already be running again elsewhere
                hop.code = **driven; // ended here: the call goes on, on this worker
                return false;
            }
            if (auto started = TransferEngine::instance().start(hop); !started) {
                start_error = std::move(started).error();
                return false;
            }
        } catch (std::bad_alloc const&) {
            out_of_memory = true;
            return false;
        }
        return true; // the call may already be running again on a worker: touch nothing here
    }
    Result<void> await_resume()
    {
        if (out_of_memory)
            return request_failed("out of memory", hop.shown_url);
        if (start_error)
            return std::move(*start_error);
        return {};
    }
};

// Where a request goes and what it sends, as it follows redirects.
struct Route {
    Url url;
    Method method = Method::Get;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::optional<Clock::time_point> deadline;
};

class CurlClient final : public HttpClient {
public:
    CurlClient(EnvironmentLookup environment, ClientOptions options)
        : m_env(std::move(environment)), m_options(std::move(options))
    {
        if (!m_options.trust_store_file) {
            auto from_environment = m_env("SSL_CERT_FILE");
            if (from_environment && !from_environment->empty())
                m_options.trust_store_file = *from_environment;
        }
    }

    Task<Result<Response>> send(Request request) override
    {
        std::unique_ptr<Hop> hop;
        auto url = co_await exchange(std::move(request), nullptr, hop);
        if (!url)
            co_return std::move(url).error();
        Response response;
        response.status = std::uint16_t(hop->status);
        response.final_url = std::move(*url);
        response.headers = std::move(hop->headers);
        try {
            auto const content_type = response.header("Content-Type");
            response.body = decode_body(std::move(hop->body),
                                        content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
        } catch (std::bad_alloc const&) {
            co_return read_failed("out of memory", hop->shown_url);
        }
        co_return response;
    }

    Task<Result<StreamHead>> stream(Request request, StreamHandler const& handler) override
    {
        std::unique_ptr<Hop> hop;
        auto url = co_await exchange(std::move(request), &handler, hop);
        if (!url)
            co_return std::move(url).error();
        StreamHead head;
        head.status = std::uint16_t(hop->status);
        head.final_url = std::move(*url);
        head.content_length = hop->declared;
        head.headers = std::move(hop->headers);
        co_return head;
    }

private:
    // Runs the request and its redirects; gives the final URL, with `hop` holding the final
    // response. Each step that sets the request up fails the request with "request failed: out of
    // memory ..." when an allocation fails in it, as any other failure to set it up does.
    Task<Result<std::string>> exchange(Request original, StreamHandler const* handler, std::unique_ptr<Hop>& hop)
    {
        init_curl();
        Route route;
        if (auto planned = plan(original, route); !planned)
            co_return std::move(planned).error();
        for (int redirects = 0;; ++redirects) {
            if (auto made = make_hop(route, handler, hop); !made)
                co_return std::move(made).error();
            auto done = co_await run_hop(route, *hop);
            if (!done)
                co_return std::move(done).error();
            if (!hop->redirecting)
                co_return route.url.serialize();
            if (auto next = follow(redirects, *hop, route); !next)
                co_return std::move(next).error();
        }
    }

    Result<void> plan(Request& original, Route& route) const
    {
        bool parsed_well = false;
        try {
            auto parsed = parse_url(original.url);
            if (!parsed)
                return request_failed("builder error", display_raw(original.url));
            route.url = std::move(*parsed);
            parsed_well = true;
            route.url.fragment.reset();
            if (auto refused = check_scheme(route.url, "builder error"); !refused)
                return refused;
            for (auto const& header : original.headers)
                if (!is_token(header.name) || !is_sendable_value(header.value))
                    return request_failed("builder error", route.url.serialize_for_display());
            if (original.content_type && !is_sendable_value(*original.content_type))
                return request_failed("builder error", route.url.serialize_for_display());
        } catch (std::bad_alloc const&) {
            return request_failed("out of memory", parsed_well ? route.url.serialize_for_display() : display_raw(original.url));
        }
        route.method = original.method;
        route.headers = std::move(original.headers);
        route.body = std::move(original.body);
        route.content_type = std::move(original.content_type);
        if (m_options.total_limit)
            route.deadline = Clock::now() + *m_options.total_limit;
        return {};
    }

    Result<void> make_hop(Route const& route, StreamHandler const* handler, std::unique_ptr<Hop>& hop) const
    {
        try {
            hop = std::make_unique<Hop>();
            hop->shown_url = route.url.serialize_for_display();
            hop->relay.runtime = &runtime_for_this_thread();
        } catch (std::bad_alloc const&) {
            hop.reset();
            return request_failed("out of memory", route.url.serialize_for_display());
        }
        hop->options = &m_options;
        hop->starting_pool = hop->relay.runtime;
        hop->relay.handler = handler;
        hop->clocks.limits = {m_options.stall_limit, m_options.low_speed_bytes, m_options.low_speed_time, route.deadline};
        return {};
    }

    // After a redirect: where the next hop goes, and what it still sends.
    Result<void> follow(int redirects, Hop const& hop, Route& route) const
    {
        try {
            std::string const location = encode_stray_bytes(*find_header(hop.headers, "Location"));
            if (redirects == 10)
                return request_failed("error following redirect", route.url.serialize_for_display());
            auto next = parse_url(location, route.url);
            if (!next)
                return request_failed("error following redirect", route.url.serialize_for_display());
            next->fragment.reset();
            if (auto refused = check_scheme(*next, "URL scheme is not allowed"); !refused)
                return refused;
            // Tokens go only to the origin they were given for.
            if (next->scheme != route.url.scheme || next->host != route.url.host ||
                next->effective_port() != route.url.effective_port())
                std::erase_if(route.headers, [](Header const& header) { return !crosses_origins(header); });
            if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && route.method == Method::Post)) {
                route.method = Method::Get;
                route.body.reset();
                route.content_type.reset();
            }
            route.url = std::move(*next);
        } catch (std::bad_alloc const&) {
            return request_failed("out of memory", hop.shown_url);
        }
        return {};
    }

    Result<void> check_scheme(Url const& url, std::string_view phrase) const
    {
        if (m_options.https_only && url.scheme != "https")
            return request_failed("URL scheme is not allowed", url.serialize_for_display());
        if (url.scheme != "http" && url.scheme != "https")
            return request_failed(phrase, url.serialize_for_display());
        return {};
    }

    Task<Result<void>> run_hop(Route const& route, Hop& hop)
    {
        HeaderList list;
        if (auto ready = set_up(route, hop, list); !ready)
            co_return std::move(ready).error();
        if (auto started = co_await HopAwaiter{hop, std::nullopt}; !started)
            co_return std::move(started).error();
        if (hop.relay.handler)
            hop.relay.drain();
        if (hop.relay.callback_exception)
            std::rethrow_exception(hop.relay.callback_exception);
        co_return outcome(hop);
    }

    // The hop's easy handle and headers. `list` must outlive the transfer.
    Result<void> set_up(Route const& route, Hop& hop, HeaderList& list) const
    {
        try {
            fault::pass(fault::Point::RequestSetup);
            hop.refused_before = curl_allocations_refused();
            // curl_easy_init fails only when it cannot allocate the handle's state.
            hop.easy = curl_easy_init();
            if (!hop.easy)
                throw std::bad_alloc();
            set_options(route, hop, list);
        } catch (std::bad_alloc const&) {
            return request_failed("out of memory", hop.shown_url);
        }
        return {};
    }

    void set_options(Route const& route, Hop& hop, HeaderList& list) const
    {
        CURL* curl = hop.easy;
        set_text(curl, CURLOPT_URL, route.url.serialize().c_str());
        set_text(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        set_text(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        // All handles share the multi handle's name cache; a call must not see another's lookups.
        curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (m_options.trust_store_file) {
            set_text(curl, CURLOPT_CAINFO, m_options.trust_store_file->c_str());
            set_text(curl, CURLOPT_PROXY_CAINFO, m_options.trust_store_file->c_str());
        } else {
            // Windows: the system's certificate store, also when curl was built with OpenSSL rather
            // than Schannel. Elsewhere curl ignores this and keeps its system bundle.
            curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
        }

        std::string const proxy = choose_proxy(route.url, m_env, m_options.system_proxy);
        set_text(curl, CURLOPT_PROXY, proxy.c_str());
        set_text(curl, CURLOPT_NOPROXY, "");
        // A proxy's answer to CONNECT is not the server's response: keep it out of the header callback.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // A name to resolve costs descriptors of its own while curl resolves it (see IoTransfer).
        hop.address_only = proxy.empty() && route.url.host && is_address_literal(*route.url.host);
        hop.descriptors = hop.address_only ? 1 : 3;

        bool has_accept = false;
        bool has_connection = false;
        for (auto const& header : route.headers) {
            has_accept = has_accept || same_name(header.name, "Accept");
            has_connection = has_connection || same_name(header.name, "Connection");
            // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
            list.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
        }
        if (!has_accept)
            list.add("Accept: */*");
        // The connection ends with the hop (FORBID_REUSE above). Said, the server closes it once it
        // has answered; unsaid, an HTTP/1.1 server keeps it for a next request, and its thread
        // wakes again only for this side's close: serving 5,000 sequential calls, the local control
        // plane spent 0.28 to 0.29 ms of CPU a call unsaid, 0.24 to 0.26 ms said.
        if (!has_connection)
            list.add("Connection: close");
        list.add("Expect:");
        if (route.method == Method::Post) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            if (route.body) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(route.body->size()));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, route.body->data());
            } else {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            }
            if (route.content_type)
                list.add("Content-Type: " + *route.content_type);
            else
                list.add("Content-Type:"); // curl would add a form type of its own
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);

        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, guarded<read_header>);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, guarded<read_body>);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, on_resolver_start);
    }

    // The hop's answer once curl is done with it.
    static Result<void> outcome(Hop& hop)
    {
        if (hop.relay.callback_error)
            return std::move(*hop.relay.callback_error);
        CURLcode const code = hop.code;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
            if (status < 100 || status > 999 || !hop.head_complete)
                return request_failed("error sending request", hop.shown_url);
            hop.status = status;
            return {};
        }
        bool const memory_refused = curl_allocations_refused() != hop.refused_before || hop.ended_by_engine_for_memory();
        return hop.failure.error({code, hop.head_complete, hop.redirecting, hop.address_only, memory_refused, hop.header_bytes},
                                 hop.shown_url);
    }

    EnvironmentLookup m_env;
    ClientOptions m_options;
};

} // namespace

std::unique_ptr<HttpClient> make_http_client(platform::System const& system, ClientOptions options)
{
    // The Internet Settings proxy is consulted after the environment's.
    if (!options.system_proxy) {
        if (auto const settings = system.internet_settings())
            options.system_proxy = SystemProxySettings{settings->proxy_enabled, settings->proxy_server, settings->proxy_override};
    }
    platform::System const* const source = &system;
    return std::make_unique<CurlClient>([source](std::string_view name) { return source->env(name); }, std::move(options));
}

std::unique_ptr<HttpClient> make_http_client(EnvironmentLookup environment, ClientOptions options)
{
    return std::make_unique<CurlClient>(std::move(environment), std::move(options));
}

} // namespace qvlt::http
