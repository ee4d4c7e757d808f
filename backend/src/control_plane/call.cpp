#include "control_plane/call.h"

namespace qvlt::control_plane {

std::string status_failure(std::string_view failure_template, std::uint16_t code, std::string_view body)
{
    // Placeholders are filled left to right in one pass, so a "{}" inside the body stays as sent.
    std::string out;
    std::string const status = status_text(code);
    std::string_view const values[] = {status, body};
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

Result<Response> strict_exchange(HttpClient& client, Request const& request, std::string_view failure_template)
{
    auto response = client.send(request);
    if (!response)
        return response;
    if (response->status < 200 || response->status > 299)
        return fail(status_failure(failure_template, response->status, response->body));
    return response;
}

Result<Json> strict_call_without_record(HttpClient& client, Request const& request, std::string_view failure_template)
{
    auto response = strict_exchange(client, request, failure_template);
    if (!response)
        return std::move(response).error();
    return Json(nullptr);
}

} // namespace qvlt::control_plane
