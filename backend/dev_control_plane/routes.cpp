/*
 * Dispatches requests to the local service through two static tables. api matches /healthz,
 * /readyz and /v1/ paths to Service member functions. control matches /dev/ paths either to
 * Service members that take a parsed JSON body, or to the free functions here that act on the
 * DevControlPlane's recorded requests and faults. Rows are tried in order; a path ending in *
 * matches by prefix and hands the remainder on. Both entry points return the reply with a flag
 * that is false when no row took the request, and both run Service members while holding
 * service.m_mutex.
 */
#include "dev_control_plane/routes.h"

#include "dev_control_plane/dev_control_plane.h"

#include <algorithm>
#include <mutex>
#include <string_view>

namespace qvlt::dev_server {

namespace {

// What a request of another method to a row's path is answered.
enum class OtherMethods {
    NotAllowed, // 405
    Unknown, // as if no row had the path
};

// A row's path that ends in "*" names the start of the paths it takes.
bool takes_path(std::string_view row, std::string_view path)
{
    if (row.ends_with('*'))
        return path.starts_with(row.substr(0, row.size() - 1));
    return path == row;
}

std::string rest_of(std::string_view row, std::string const& path)
{
    return row.ends_with('*') ? path.substr(row.size() - 1) : std::string();
}

// The server's own controls.

ServiceReply list_requests(DevControlPlane& server, Service&, ServiceRequest const&)
{
    // Each recorded request is written with its own to_json, in the order server.requests() yields
    // them.
    Json list = Json::array();
    for (auto const& entry : server.requests())
        list.push_back(entry.to_json());
    return json_reply(200, Json{{"requests", list}});
}

ServiceReply forget_requests(DevControlPlane& server, Service&, ServiceRequest const&)
{
    server.clear_requests();
    // Answers a count of 0 to show that the list is now empty.
    return json_reply(200, Json{{"requests", 0}});
}

ServiceReply list_unknown_requests(DevControlPlane& server, Service&, ServiceRequest const&)
{
    Json list = Json::array();
    for (auto const& entry : server.unknown_requests())
        list.push_back(entry.to_json());
    return json_reply(200, Json{{"requests", list}});
}

ServiceReply forget_unknown_requests(DevControlPlane& server, Service&, ServiceRequest const&)
{
    server.clear_unknown_requests();
    return json_reply(200, Json{{"requests", 0}});
}

ServiceReply list_faults(DevControlPlane& server, Service&, ServiceRequest const&)
{
    Json list = Json::array();
    for (auto const& fault : server.faults())
        list.push_back(fault_to_json(fault));
    return json_reply(200, Json{{"faults", list}});
}

ServiceReply add_faults(DevControlPlane& server, Service&, ServiceRequest const& request)
{
    auto const body = Json::parse(request.body, nullptr, false);
    // A body of the form {"faults": [...]} supplies the list. Any other body, including one that
    // failed to parse, is taken as a single fault and wrapped in a one-item list.
    auto const items = body.is_object() && body.contains("faults") ? body["faults"] : Json::array({body});
    // A faults member that is present but is not a list is refused here.
    if (!items.is_array())
        return error_reply(400, "invalid_fault", "faults must be a list");
    std::vector<Fault> parsed;
    // Every item is parsed before any is added, so one bad item refuses the whole request and
    // leaves the server's faults as they were.
    for (auto const& item : items) {
        std::string error;
        auto fault = fault_from_json(item, error);
        if (!fault)
            return error_reply(400, "invalid_fault", error);
        parsed.push_back(std::move(*fault));
    }
    return json_reply(200, Json{{"faults", server.add_faults(std::move(parsed))}});
}

ServiceReply clear_faults(DevControlPlane& server, Service&, ServiceRequest const&)
{
    server.clear_faults();
    return json_reply(200, Json{{"faults", 0}});
}

ServiceReply reset(DevControlPlane& server, Service& service, ServiceRequest const&)
{
    // Clears faults and recorded requests and reseeds the service, but leaves the record of
    // unknown requests as it is. service.reset takes the service lock itself, which is why server
    // rows are called without that lock held.
    server.clear_faults();
    server.clear_requests();
    service.reset();
    return json_reply(200, Json{{"reset", true}});
}

} // namespace

// One row of the API table: a method, an exact path and the Service member that answers it under
// the service lock.
struct Routes::ApiRoute {
    std::string_view method; // GET takes HEAD as well
    std::string_view path;
    // Decides whether another method on this path is answered 405 or treated as unknown.
    OtherMethods other_methods;
    ServiceReply (Service::*answer)(ServiceRequest const&);
};

// One /dev/ row. A state row receives the parsed body and the path remainder; a server row
// receives the raw request.
struct Routes::ControlRoute {
    std::string_view method;
    std::string_view path;
    // One of the two is set: a control of the state, or one of the server's own.
    ServiceReply (Service::*state)(ControlRequest const&) = nullptr;
    ServiceReply (*server)(DevControlPlane&, Service&, ServiceRequest const&) = nullptr;
};

// clang-format off
Routes::ApiRoute const Routes::api_routes[] = {
    {"GET",  "/healthz",                    OtherMethods::Unknown,    &Service::healthz},
    {"GET",  "/readyz",                     OtherMethods::Unknown,    &Service::readyz},
    {"POST", "/v1/auth/login",              OtherMethods::NotAllowed, &Service::login},
    {"POST", "/v1/me/enrollment-token",     OtherMethods::NotAllowed, &Service::enrollment_token},
    {"POST", "/v1/billing/portal",          OtherMethods::NotAllowed, &Service::billing_portal},
    {"POST", "/v1/pairing/start",           OtherMethods::NotAllowed, &Service::pairing_start},
    {"POST", "/v1/pairing/token",           OtherMethods::NotAllowed, &Service::pairing_token},
    {"POST", "/v1/devices/register",        OtherMethods::NotAllowed, &Service::register_device},
    {"GET",  "/v1/devices/config",          OtherMethods::NotAllowed, &Service::device_config},
    {"POST", "/v1/devices/refresh",         OtherMethods::NotAllowed, &Service::refresh},
    {"POST", "/v1/devices/heartbeat",       OtherMethods::NotAllowed, &Service::heartbeat},
    {"GET",  "/v1/edges",                   OtherMethods::NotAllowed, &Service::edges},
    {"GET",  "/v1/edges/summary",           OtherMethods::Unknown,    &Service::edge_summary},
    {"GET",  "/v1/announcements",           OtherMethods::NotAllowed, &Service::announcements},
    {"GET",  "/v1/downloads",               OtherMethods::Unknown,    &Service::downloads},
    {"GET",  "/v1/updates/desktop/windows", OtherMethods::Unknown,    &Service::update_feed},
};

// The first eligible row wins. The server rows come first but are eligible only when control is
// given a server.
Routes::ControlRoute const Routes::control_routes[] = {
    {"GET",    "/dev/requests",         nullptr,                           &list_requests},
    {"DELETE", "/dev/requests",         nullptr,                           &forget_requests},
    {"GET",    "/dev/unknown-requests", nullptr,                           &list_unknown_requests},
    {"DELETE", "/dev/unknown-requests", nullptr,                           &forget_unknown_requests},
    {"GET",    "/dev/faults",           nullptr,                           &list_faults},
    {"POST",   "/dev/faults",           nullptr,                           &add_faults},
    {"DELETE", "/dev/faults",           nullptr,                           &clear_faults},
    {"POST",   "/dev/reset",            nullptr,                           &reset},
    {"POST",   "/dev/pairing/approve",  &Service::approve_pairing_control},
    {"POST",   "/dev/pairing/expire",   &Service::expire_pairing},
    {"POST",   "/dev/clock",            &Service::advance_clock_control},
    {"POST",   "/dev/accounts",         &Service::put_account},
    {"POST",   "/dev/edges",            &Service::post_edge},
    {"PUT",    "/dev/edges",            &Service::replace_edges},
    {"POST",   "/dev/edges/seed",       &Service::seed_edges},
    {"DELETE", "/dev/edges/*",          &Service::delete_edge},
    {"PUT",    "/dev/announcements",    &Service::put_announcements},
    {"PUT",    "/dev/downloads",        &Service::put_downloads},
    {"PUT",    "/dev/update-feed",      &Service::put_update_feed},
    {"GET",    "/dev/state",            &Service::state_control},
};
// clang-format on

Routed Routes::api(Service& service, ServiceRequest const& request)
{
    // HEAD is matched as GET, so a HEAD to a GET row runs the GET handler.
    auto const method = request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method);
    // Set once some row with this path under another method asks for 405.
    bool refused = false;
    for (auto const& row : api_routes) {
        if (!takes_path(row.path, request.path))
            continue;
        if (row.method == method) {
            std::lock_guard lock(service.m_mutex);
            return {(service.*row.answer)(request)};
        }
        // For example PUT /v1/auth/login matches only the POST row's path, and that row says
        // NotAllowed, so the answer is 405. POST /healthz matches only an Unknown row and falls
        // through to the 404.
        refused = refused || row.other_methods == OtherMethods::NotAllowed;
    }
    if (refused)
        return {error_reply(405, "method_not_allowed", "Method not allowed.")};
    // known is false only here, so the caller can keep the request as an unknown one.
    return {error_reply(404, "not_found", "No such endpoint."), false};
}

Routed Routes::control(Service& service, DevControlPlane* server, ServiceRequest const& request)
{
    // A row is eligible only if it is a state row or a server is present. Without a server, a
    // request such as GET /dev/requests finds no row and is treated as unknown.
    auto const* row = std::ranges::find_if(control_routes, [&](ControlRoute const& r) {
        return r.method == request.method && takes_path(r.path, request.path) && (r.state || server);
    });
    auto const known = row != std::end(control_routes);
    // Server rows get the raw request, with no JSON check and without the service lock.
    if (known && row->server)
        return {row->server(*server, service, request)};
    // A control of the state reads its body as JSON, and so does the answer to an unknown one.
    auto const body = Json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
    // An empty body reads as {}. A body that is not JSON is a 400 both for a known state row and
    // for an unknown path, and in the second case known stays false.
    if (body.is_discarded())
        return {error_reply(400, "invalid_json", "The body is not JSON."), known};
    if (!known)
        return {error_reply(404, "not_found", "No such control endpoint."), false};
    // The lock is taken only after the row and body have been checked, just for the state row's
    // call.
    std::lock_guard lock(service.m_mutex);
    // rest carries the part after a * row's prefix, such as the edge id for DELETE
    // /dev/edges/<id>.
    return {(service.*row->state)(ControlRequest{request, body, rest_of(row->path, request.path)})};
}

} // namespace qvlt::dev_server
