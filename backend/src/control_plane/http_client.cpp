// The HTTP client over libcurl. Each request hop gets a fresh easy handle (no connection, cookie or
// session survives), redirects are followed here rather than by curl (so tokens can be dropped on
// a change of origin and every hop's scheme is checked), and the proxy is chosen here.

#include "control_plane/http_client.h"

#include "control_plane/proxy.h"
#include "control_plane/url.h"
#include "platform/system.h"
#include "shell/text.h"

#include <curl/curl.h>

#include <mutex>

namespace qvlt::control_plane {

// Only the URL is set; the method is left at the default Request declares, while post sets
// Method::Post itself.
Request Request::get(std::string url)
{
    Request request;
    request.url = std::move(url);
    return request;
}

Request Request::post(std::string url)
{
    Request request;
    request.method = Method::Post;
    request.url = std::move(url);
    return request;
}

// The header is marked sensitive, so exchange drops it on a redirect to another origin. Headers
// are appended, never replaced: calling bearer twice sends two Authorization lines.
Request& Request::bearer(std::string_view token)
{
    headers.push_back({"Authorization", "Bearer " + std::string(token), true});
    return *this;
}

// The sensitive flag decides whether the header survives a cross-origin redirect; Authorization,
// X-Enrollment-Token, X-Admin-Token and Cookie are dropped there by name whatever the flag says.
Request& Request::header(std::string name, std::string value, bool sensitive)
{
    headers.push_back({std::move(name), std::move(value), sensitive});
    return *this;
}

// Body and type are set together; exchange checks the type for control bytes, and run_hop sends
// both only on POST hops, so a GET carrying a body sends neither.
Request& Request::json_body(std::string text)
{
    body = std::move(text);
    content_type = "application/json";
    return *this;
}

namespace {

// Compares ASCII case-insensitively, as HTTP header names are; the size test skips the lowering
// when the lengths already differ.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Returns the first header with that name, so of two Location lines only the first is ever used.
std::optional<std::string> find_header(std::vector<std::pair<std::string, std::string>> const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return std::nullopt;
}

// Accepts only decimal digits after trimming, at most 19 of them so the value always fits in 64
// bits (nineteen nines is below 2^64, about 1.8e19); "12a", "-1", "" or a 20-digit value give no
// length rather than a wrong one.
std::optional<std::uint64_t> parse_length(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    std::string_view const digits = trim_view(*text);
    if (digits.empty() || digits.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char const c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // For "  42 " the trim leaves "42": 0*10+4 gives 4, then 4*10+2 gives 42.
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

} // namespace

std::optional<std::string> Response::header(std::string_view name) const
{
    return find_header(headers, name);
}

std::optional<std::uint64_t> Response::content_length() const
{
    return parse_length(header("Content-Length"));
}

// Strips one leading "request failed: " or "read failed: ", the prefixes request_failed and
// read_failed add; "read failed: response body too large for url (x)" becomes "response body too
// large for url (x)", and any other text comes back whole.
std::string_view error_detail(std::string_view error_text)
{
    for (std::string_view const prefix : {std::string_view("request failed: "), std::string_view("read failed: ")})
        if (error_text.substr(0, prefix.size()) == prefix)
            return error_text.substr(prefix.size());
    return error_text;
}

namespace {

void global_init()
{
    // curl_global_init must run before any easy handle and is not thread-safe; call_once makes the
    // first exchange, on whichever thread, run it exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An unparsable URL is shown as typed, less anything that looks like credentials before an "@" in
// the authority.
std::string display_raw(std::string_view text)
{
    std::string shown(trim_view(text));
    std::size_t const start = shown.find("://");
    {
        std::size_t const authority = start == std::string::npos ? 0 : start + 3;
        std::size_t const end = shown.find_first_of("/?#", authority);
        // Searching backwards from the end of the authority takes the last "@", so "a@b@host"
        // loses both user parts.
        std::size_t const at = shown.rfind('@', end == std::string::npos ? std::string::npos : end);
        // An "@" only in the path, query or fragment fails the at < end test and leaves the text
        // as typed.
        if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end))
            shown.erase(authority, at + 1 - authority);
    }
    return shown;
}

std::string for_url(std::string_view phrase, std::string const& shown_url)
{
    // Every failure text ends "... for url (<url>)"; each caller here passes a display form, from
    // display_raw or serialize_for_display.
    return std::string(phrase) + " for url (" + shown_url + ")";
}

Error request_failed(std::string_view phrase, std::string const& shown_url)
{
    return fail("request failed: " + for_url(phrase, shown_url));
}

Error read_failed(std::string_view phrase, std::string const& shown_url)
{
    return fail("read failed: " + for_url(phrase, shown_url));
}

// Header values may carry any byte but the controls; a line break would start a second header
// and a NUL would cut the value short.
bool is_sendable_value(std::string_view value)
{
    // Tab is the only control byte allowed; bytes 0x80 and above pass, so UTF-8 values go out as
    // their raw bytes.
    for (char const c : value) {
        auto const byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

bool is_token(std::string_view name)
{
    // An empty name, or one holding a space or a colon, fails, since "X Y: v" or "A:B: v" would
    // not be one well-formed header line in run_hop.
    if (name.empty())
        return false;
    for (char const c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

bool is_redirect(long status)
{
    // Only these five statuses are followed; 300, 304 and 305 come back as final responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Owns one hop's curl_slist; CURLOPT_HTTPHEADER keeps the pointer, so the list must live until
// curl_easy_perform returns, which run_hop's scope gives.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(std::string const& line) { list = curl_slist_append(list, line.c_str()); }
};

// A failed curl_easy_init leaves the handle null, which run_hop turns into "error building
// client"; the destructor then has nothing to clean up.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// State of one hop, shared with curl's callbacks.
struct Transfer {
    // Gives body_limit and stall_limit to the callbacks; exchange sets it again after resetting
    // the Transfer for each hop.
    ClientOptions const* options = nullptr;
    StreamHandler const* handler = nullptr; // null: collect the body
    std::string shown_url;

    // Status of the latest head; on_header resets it on each "HTTP/" line, and run_hop replaces it
    // with curl's own code after a clean finish.
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // Set only at the blank line ending a head with status 200 or more, so an interim 1xx head
    // never completes it.
    bool head_complete = false;
    // True when the final head is a followed redirect carrying Location; on_body then discards the
    // body and exchange follows the header.
    bool redirecting = false;
    std::string body;
    // Counts every body byte of a non-redirect response, streamed or collected, against
    // body_limit.
    std::uint64_t received = 0;

    std::optional<Error> callback_error; // a handler's own error, returned unchanged
    // Flags the callbacks set before aborting, so run_hop can tell its own aborts from curl's
    // errors.
    bool too_large = false;
    bool stalled = false;

    // Starts at -1 so the first progress call, reporting 0 bytes, counts as movement and starts
    // the stall clock.
    curl_off_t last_progress = -1;
    std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
};

// curl calls this once per header line, line ending included, for every head of the hop, interim
// ones too; returning anything but the full length aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    std::size_t const total = line.size();
    // After the final head only trailers of a chunked body can follow; they change nothing.
    if (transfer.head_complete)
        return total;
    // A bare "\r\n" thus becomes empty and marks the end of a head.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (an interim 1xx, or the next response after one).
        transfer.headers.clear();
        transfer.status = 0;
        std::size_t const space = line.find(' ');
        if (space != std::string_view::npos) {
            long code = 0;
            // Reads at most three characters after the first space, skipping non-digits rather
            // than refusing them: "HTTP/1.1 200 OK" gives 200, "HTTP/2 404" gives 404.
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i)
                if (line[i] >= '0' && line[i] <= '9')
                    code = code * 10 + (line[i] - '0');
            transfer.status = code;
        }
        return total;
    }
    if (line.empty()) {
        // The blank line after a 1xx head is passed over; the headers gathered for it are dropped
        // when the next "HTTP/" line arrives.
        if (transfer.status >= 200) {
            transfer.head_complete = true;
            // A redirect status without Location is treated as the final response and its body
            // kept.
            transfer.redirecting = is_redirect(transfer.status) && find_header(transfer.headers, "Location").has_value();
            if (transfer.handler && !transfer.redirecting && transfer.handler->on_head) {
                StreamHead head;
                head.status = std::uint16_t(transfer.status);
                head.headers = transfer.headers;
                head.content_length = parse_length(find_header(transfer.headers, "Content-Length"));
                head.final_url = transfer.shown_url;
                // The handler sees the head before any body byte; its error is kept in
                // callback_error and returning 0 aborts the transfer, and run_hop then returns
                // that error unchanged.
                auto accepted = transfer.handler->on_head(head);
                if (!accepted) {
                    transfer.callback_error = std::move(accepted).error();
                    return 0;
                }
            }
        }
        return total;
    }
    // A line with no colon is dropped; names are kept as sent, values trimmed, and duplicates all
    // kept in order.
    std::size_t const colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_view(line.substr(colon + 1))));
    return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    if (transfer.redirecting)
        return length; // the body of a redirect is not wanted
    transfer.received += length;
    // The limit is checked before the chunk is handed on, so a chunk crossing it is never
    // delivered: with a limit of 100 and chunks of 60 and 50, received reaches 110 and the second
    // chunk is refused whole.
    if (transfer.received > transfer.options->body_limit) {
        transfer.too_large = true;
        return 0;
    }
    // With a handler but no on_chunk the bytes are counted and dropped; without a handler they
    // collect for send.
    if (transfer.handler) {
        if (transfer.handler->on_chunk) {
            auto accepted = transfer.handler->on_chunk(std::string_view(data, length));
            if (!accepted) {
                transfer.callback_error = std::move(accepted).error();
                return 0;
            }
        }
    } else
        transfer.body.append(data, length);
    return length;
}

// Runs only because run_hop clears NOPROGRESS; any change in downloaded plus uploaded bytes
// restarts the clock, and a total unchanged for stall_limit makes curl abort with stalled set.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto const now = std::chrono::steady_clock::now();
    curl_off_t const moved = downloaded + uploaded;
    if (moved != transfer.last_progress) {
        transfer.last_progress = moved;
        transfer.last_change = now;
        return 0;
    }
    if (now - transfer.last_change >= transfer.options->stall_limit) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

class CurlClient final : public HttpClient {
public:
    // An explicit trust_store_file wins; otherwise a non-empty SSL_CERT_FILE from the lookup is
    // used, read once here at construction.
    CurlClient(EnvironmentLookup environment, ClientOptions options) : m_env(std::move(environment)), m_options(std::move(options))
    {
        if (!m_options.trust_store_file) {
            auto from_environment = m_env("SSL_CERT_FILE");
            if (from_environment && !from_environment->empty())
                m_options.trust_store_file = *from_environment;
        }
    }

    // Collects the body (null handler), then decodes it with the final response's Content-Type;
    // status, headers and URL all belong to the last hop.
    Result<Response> send(Request const& request) override
    {
        Transfer transfer;
        auto url = exchange(request, nullptr, transfer);
        if (!url)
            return std::move(url).error();
        Response response;
        response.status = std::uint16_t(transfer.status);
        response.final_url = std::move(*url);
        response.headers = std::move(transfer.headers);
        auto const content_type = response.header("Content-Type");
        response.body = decode_body(transfer.body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
        return response;
    }

    // The body has already gone to the handler chunk by chunk; here final_url is the full
    // serialized URL, whereas on_head was given the display form.
    Result<StreamHead> stream(Request const& request, StreamHandler const& handler) override
    {
        Transfer transfer;
        auto url = exchange(request, &handler, transfer);
        if (!url)
            return std::move(url).error();
        StreamHead head;
        head.status = std::uint16_t(transfer.status);
        head.final_url = std::move(*url);
        head.content_length = parse_length(find_header(transfer.headers, "Content-Length"));
        head.headers = std::move(transfer.headers);
        return head;
    }

private:
    // Runs the request and its redirects; gives the final URL, with `transfer` holding the final
    // response.
    Result<std::string> exchange(Request const& original, StreamHandler const* handler, Transfer& transfer)
    {
        global_init();
        auto parsed = parse_url(original.url);
        if (!parsed)
            return request_failed("builder error", display_raw(original.url));
        Url url = std::move(*parsed);
        // The fragment is never sent, and one in a Location header does not carry over.
        url.fragment.reset();
        // A scheme other than http or https fails as "builder error", except that with https_only
        // any non-https scheme fails first as "URL scheme is not allowed".
        if (auto refused = check_scheme(url, "builder error"); !refused)
            return std::move(refused).error();

        // Headers are copied because redirects may remove some from this list, which leaves the
        // caller's request as it was.
        std::vector<Header> headers = original.headers;
        // All headers are checked once, up front; later hops only remove headers, so none needs
        // checking again.
        for (auto const& header : headers)
            if (!is_token(header.name) || !is_sendable_value(header.value))
                return request_failed("builder error", url.serialize_for_display());
        if (original.content_type && !is_sendable_value(*original.content_type))
            return request_failed("builder error", url.serialize_for_display());

        Method method = original.method;
        std::optional<std::string> body = original.body;
        std::optional<std::string> content_type = original.content_type;
        // The original hop plus up to 10 followed redirects are sent; an 11th redirect answer
        // fails.
        for (int redirects = 0;; ++redirects) {
            // Each hop starts from a fresh Transfer, so no status, header or flag of the previous
            // response carries in.
            transfer = Transfer{};
            transfer.options = &m_options;
            transfer.handler = handler;
            auto hop = run_hop(url, method, headers, body, content_type, transfer);
            if (!hop)
                return std::move(hop).error();
            if (!transfer.redirecting)
                return url.serialize();

            // redirecting was set only when a Location was present, so this lookup finds one.
            std::string const location = *find_header(transfer.headers, "Location");
            if (redirects == 10)
                return request_failed("error following redirect", url.serialize_for_display());
            // Location is resolved against the current URL, so a relative "/next" keeps scheme,
            // host and port.
            auto next = parse_url(location, url);
            if (!next)
                return request_failed("error following redirect", url.serialize_for_display());
            next->fragment.reset();
            if (auto refused = check_scheme(*next, "URL scheme is not allowed"); !refused)
                return std::move(refused).error();
            // Tokens go only to the origin they were given for.
            if (next->scheme != url.scheme || next->host != url.host || next->effective_port() != url.effective_port())
                std::erase_if(headers, [](Header const& header) {
                    return header.sensitive || same_name(header.name, "Authorization") || same_name(header.name, "X-Enrollment-Token")
                        || same_name(header.name, "X-Admin-Token") || same_name(header.name, "Cookie");
                });
            // 303 always becomes a bodiless GET, 301 and 302 only for a POST; 307 and 308 resend
            // the same method and body.
            if (transfer.status == 303 || ((transfer.status == 301 || transfer.status == 302) && method == Method::Post)) {
                method = Method::Get;
                body.reset();
                content_type.reset();
            }
            url = std::move(*next);
        }
    }

    Result<void> check_scheme(Url const& url, std::string_view phrase) const
    {
        // The phrase is used only for a non-http(s) scheme; the https_only refusal always says
        // "URL scheme is not allowed".
        if (m_options.https_only && url.scheme != "https")
            return request_failed("URL scheme is not allowed", url.serialize_for_display());
        if (url.scheme != "http" && url.scheme != "https")
            return request_failed(phrase, url.serialize_for_display());
        return {};
    }

    Result<void> run_hop(Url const& url, Method method, std::vector<Header> const& headers, std::optional<std::string> const& body,
                         std::optional<std::string> const& content_type, Transfer& transfer)
    {
        // Set first so every failure below, and the head given to on_head, names this hop's URL in
        // display form.
        transfer.shown_url = url.serialize_for_display();
        std::string const target = url.serialize();

        EasyHandle easy;
        if (!easy.handle)
            return request_failed("error building client", transfer.shown_url);
        CURL* curl = easy.handle;
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        // Protocol limits are set although curl never follows here, a second bar behind
        // check_scheme.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // curl sends the path without squashing "/../" or "/./", so it goes exactly as serialized.
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
        // No signals: hops run on worker threads, where curl's signal-based timeouts do not
        // belong.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // No reuse and a fresh connection on every hop, so nothing carries over between requests.
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (m_options.trust_store_file) {
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.trust_store_file->c_str());
            curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, m_options.trust_store_file->c_str());
        } else {
            // Windows: the system's certificate store, also when curl was built with OpenSSL rather
            // than Schannel. Elsewhere curl ignores this and keeps its system bundle.
            curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
        }

        // CURLOPT_PROXY is always set, so curl never reads proxy variables itself; an empty string
        // means no proxy, and the empty NOPROXY likewise leaves the choice to choose_proxy.
        std::string const proxy = choose_proxy(url, m_env, m_options.system_proxy);
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        // A proxy's answer to CONNECT is not the server's response: keep it out of the header callback.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        HeaderList list;
        bool has_accept = false;
        for (auto const& header : headers) {
            has_accept = has_accept || same_name(header.name, "Accept");
            // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
            list.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
        }
        if (!has_accept)
            list.add("Accept: */*");
        // An empty "Expect:" stops curl adding "Expect: 100-continue" to POST bodies, so no round
        // trip waits for a 100.
        list.add("Expect:");
        if (method == Method::Post) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // POSTFIELDS keeps the pointer, not a copy; the body lives in exchange's frame through
            // the whole perform. A POST without a body sends zero bytes rather than curl reading
            // from its default source.
            if (body) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
            } else {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            }
            if (content_type)
                list.add("Content-Type: " + *content_type);
            else
                list.add("Content-Type:"); // curl would add a form type of its own
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);

        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

        // After the perform, errors are read in order of precedence: handler, clean finish, size,
        // stall, then the rest.
        CURLcode const code = curl_easy_perform(curl);
        // A handler's refusal wins over curl's code, which then only reports the aborted write.
        if (transfer.callback_error)
            return std::move(*transfer.callback_error);
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            // A clean finish still fails without a final head, as when only 1xx heads arrived; the
            // status curl reports replaces the one parsed from the status line.
            if (status < 100 || status > 999 || !transfer.head_complete)
                return request_failed("error sending request", transfer.shown_url);
            transfer.status = status;
            return {};
        }
        // Checked before the stall, so a body-limit abort is always a read failure.
        if (transfer.too_large)
            return read_failed("response body too large", transfer.shown_url);
        // A stall before the head is a request failure, after it a read failure.
        if (transfer.stalled)
            return transfer.head_complete ? read_failed("no data received in time", transfer.shown_url)
                                          : request_failed("no data received in time", transfer.shown_url);
        // Any other error after a final non-redirect head is blamed on the body; before it, on
        // sending.
        if (transfer.head_complete && !transfer.redirecting)
            return read_failed("error decoding response body", transfer.shown_url);
        return request_failed("error sending request", transfer.shown_url);
    }

    // Used for SSL_CERT_FILE and by choose_proxy on every hop, so proxy variables are read afresh
    // per hop.
    EnvironmentLookup m_env;
    ClientOptions m_options;
};

} // namespace

std::unique_ptr<HttpClient> make_http_client(platform::System const& system, ClientOptions options)
{
    // The Internet Settings proxy is consulted after the environment's.
    if (!options.system_proxy) {
        // Fetched once here, only when the caller gave no system proxy, and kept in options for
        // every hop of this client.
        if (auto const settings = system.internet_settings())
            options.system_proxy = SystemProxySettings{settings->proxy_enabled, settings->proxy_server, settings->proxy_override};
    }
    // The lookup holds the System by pointer, so the System must outlive the client.
    platform::System const* const source = &system;
    return std::make_unique<CurlClient>([source](std::string_view name) { return source->env(name); }, std::move(options));
}

std::unique_ptr<HttpClient> make_http_client(EnvironmentLookup environment, ClientOptions options)
{
    // Uses no system proxy unless options carry one.
    return std::make_unique<CurlClient>(std::move(environment), std::move(options));
}

} // namespace qvlt::control_plane
