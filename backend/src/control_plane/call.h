#pragma once
// The two ways a control-plane command talks to the service once its arguments have passed:
// the strict call (send, read the whole body, test the status, parse) and the plain read
// `get_json` (a GET that never fails because of the status or of what the body holds).

#include "control_plane/records.h"
#include "http/http_client.h"
#include "http/status_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvlt::control_plane {

// The most of a body that an error text quotes, and the marker put after a body cut there.
inline constexpr std::size_t quoted_body_limit = 64 * 1024;
inline constexpr std::string_view body_cut_marker = "... [body cut at 65536 bytes]";

// A body as an error text quotes it: whole up to 64 KiB, else its first 64 KiB (less the bytes of
// a UTF-8 character that the cut would split) followed by the marker.
std::string quoted_body(std::string_view body);

// Fills a status-failure template such as "config failed: {} {}": the first "{}" takes the
// status text, the second the body as received (quoted_body: cut when longer than 64 KiB).
std::string status_failure(std::string_view failure_template, std::uint16_t code, std::string_view body);

// Sends and reads; a status outside 200 to 299 fails with `failure_template` filled in. The answer
// is the response with its 2xx status. The body is read in full before the status is looked at.
Task<Result<http::Response>> strict_exchange(http::HttpClient& client, http::Request request, std::string_view failure_template);

// Strict call with a record: a 2xx body that does not read as T fails with "parse failed: {}".
template <class T>
Task<Result<T>> strict_call(http::HttpClient& client, http::Request request, std::string_view failure_template)
{
    auto response = co_await strict_exchange(client, std::move(request), failure_template);
    if (!response)
        co_return std::move(response).error();
    auto record = parse_record<T>(response->body);
    if (!record)
        co_return fail("parse failed: " + record.error_text());
    co_return record;
}

// Strict call without a record (heartbeat): a 2xx answer is null, its body never parsed.
Task<Result<Json>> strict_call_without_record(http::HttpClient& client, http::Request request, std::string_view failure_template);

template <class T>
struct JsonRead {
    std::uint16_t status = 0;
    std::optional<T> record; // absent when the body does not read as T (the reason is dropped)
};

// GET `url` on the caller's client, then parse the body as T whatever the status. The body is
// released before the answer is given: only the status and the record outlive the call.
template <class T>
Task<Result<JsonRead<T>>> get_json(http::HttpClient& client, std::string url)
{
    JsonRead<T> read;
    {
        auto response = co_await client.send(http::Request::get(std::move(url)));
        if (!response)
            co_return std::move(response).error();
        read.status = response->status;
        if (auto record = parse_record<T>(response->body))
            read.record = std::move(*record);
    }
    co_return read;
}

} // namespace qvlt::control_plane
