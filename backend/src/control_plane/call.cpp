#include "control_plane/call.h"

#include "base/text.h"

namespace qvlt::control_plane {

std::string quoted_body(std::string_view body)
{
    if (body.size() <= quoted_body_limit)
        return std::string(body);
    // body[cut] is the first byte left out; when it continues a character, the whole character
    // goes (the body is decoded text, so it is well-formed UTF-8).
    std::size_t cut = quoted_body_limit;
    while (cut > 0 && quoted_body_limit - cut < 4 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
        --cut;
    std::string out(body.substr(0, cut));
    out += body_cut_marker;
    return out;
}

std::string status_failure(std::string_view failure_template, std::uint16_t code, std::string_view body)
{
    // Placeholders are filled left to right in one pass, so a "{}" inside the body stays as sent.
    std::string out;
    std::string const status = http::status_text(code);
    std::string const quoted = quoted_body(body);
    std::string_view const values[] = {status, quoted};
    std::size_t filled = 0;
    std::size_t pos = 0;
    while (pos < failure_template.size()) {
        std::size_t const next = failure_template.find("{}", pos);
        if (next == std::string_view::npos || filled == 2) {
            out.append(failure_template.substr(pos));
            break;
        }
        out.append(failure_template.substr(pos, next - pos));
        out.append(values[filled++]);
        pos = next + 2;
    }
    return out;
}

Task<Result<http::Response>> strict_exchange(http::HttpClient& client, http::Request request, std::string_view failure_template)
{
    auto response = co_await client.send(std::move(request));
    if (!response)
        co_return response;
    if (response->status < 200 || response->status > 299)
        co_return fail(status_failure(failure_template, response->status, response->body));
    co_return response;
}

Task<Result<Json>> strict_call_without_record(http::HttpClient& client, http::Request request, std::string_view failure_template)
{
    auto response = co_await strict_exchange(client, std::move(request), failure_template);
    if (!response)
        co_return std::move(response).error();
    co_return Json(nullptr);
}

} // namespace qvlt::control_plane
