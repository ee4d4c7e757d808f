#pragma once
// The state and the answers of the local control plane: accounts with a plan and a device limit,
// portal, enrollment and device tokens with a lifetime, pairings, devices and their heartbeats,
// edges, announcements and the two release documents. No sockets here: the server hands each
// request in and writes the reply out. Every public method takes the service's lock; the route
// tables (routes.h) take it for the endpoints and controls they name.

#include "base/json.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvlt::dev_server {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::seconds;

struct ServiceOptions {
    std::string portal_url = "http://localhost:3000"; // where billing links point
    std::string download_base = "http://localhost:18080"; // where the release documents point
    std::string admin_token = "dev-admin-token";
    std::string enrollment_token = "dev-enrollment-token"; // a fixed token of the dev account
    std::string dev_email = "dev@quorvelt.test";
    std::string app_version = QVLT_APP_VERSION; // the program's own version, from the build
    Seconds portal_token_lifetime{3600};
    Seconds enrollment_token_lifetime{3600};
    Seconds device_token_lifetime{3600};
    Seconds pairing_lifetime{600};
    int pairing_interval = 2;
    Seconds edge_stale_after{120};
    // The service's clock, before the offset of advance_clock; tests give one they set.
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

// One request as the service sees it: the path without the query, the query values decoded.
struct ServiceRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> query;
    std::function<std::optional<std::string>(std::string const& name)> header; // case-insensitive
    std::string body;
};

// A /dev/ control of the state as its handler sees it: the request, its body read as JSON ({} when
// it is empty), and what follows the route's path when the route names a path's start (the ID of
// DELETE /dev/edges/ID).
struct ControlRequest {
    ServiceRequest const& request;
    Json const& body;
    std::string rest;
};

struct ServiceReply {
    int status = 200;
    std::string body;
    // In place of `body`: a large answer that the service keeps and shares with the replies still
    // being sent (the edge list), so that a request does not copy it.
    std::shared_ptr<std::string const> shared_body;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Account {
    std::string email;
    std::optional<std::string> plan; // absent: no paid plan
    int device_limit = 5;
};

struct Device {
    std::string id;
    std::string email;
    std::string name;
    std::string platform;
    std::string public_key;
    std::string assigned_ip;
    Clock::time_point registered_at;
    std::optional<Clock::time_point> last_heartbeat;
    int heartbeats = 0;
};

struct Edge {
    std::string id;
    std::string name;
    std::string region;
    std::string public_ip;
    std::string endpoint;
    std::string public_key;
    std::string status = "active";
    Clock::time_point created_at;
    Clock::time_point last_seen;
    // When set, the edge keeps reporting in: it was always last seen this long ago.
    std::optional<Seconds> seen_ago;
    std::optional<bool> stale; // absent: computed from the time last seen
};

enum class PairingState { Pending, Approved, Consumed };

struct Pairing {
    std::string device_code;
    std::string user_code;
    std::string device_name;
    std::string device_platform;
    Clock::time_point expires_at;
    PairingState state = PairingState::Pending;
    std::string approved_email;
};

class Service {
public:
    explicit Service(ServiceOptions options);

    // Puts back the seeded state; the clock offset returns to zero.
    void reset();

    // Every lifetime runs as if this much time had passed.
    void advance_clock(Seconds by);

    // The API of the control plane (/healthz, /readyz, /v1/...), routed by its table.
    ServiceReply handle(ServiceRequest const& request);

    // The controls of the state (/dev/...), routed by their table; each answers a JSON reply like
    // the API. The server's own controls (faults, recorded requests, reset) are not found here.
    ServiceReply control(ServiceRequest const& request);

    // How many times the edge list's answer was written whole, and how many times only its times
    // were written again, rather than served again as it was.
    std::size_t edge_lists_written() const;
    std::size_t edge_lists_retimed() const;

    // Approves a pending pairing by its user code (compared ignoring case, blanks and "-").
    ServiceReply approve_pairing(std::string const& user_code, std::string const& email);

    // For the portal pages.
    std::optional<Account> account(std::string const& email);
    void set_plan(std::string const& email, std::optional<std::string> plan);
    std::string issue_portal_token(std::string const& email);
    std::optional<std::string> portal_token_email(std::string const& token);
    std::pair<std::string, std::string> issue_enrollment_token(std::string const& email); // token, expiry
    std::optional<Pairing> pairing_by_user_code(std::string const& user_code);

    Json state_json();
    Clock::time_point now() const;
    ServiceOptions const& options() const { return m_options; }

private:
    friend struct Routes;

    struct TokenInfo {
        std::string subject; // an e-mail or a device id
        Clock::time_point expires_at;
    };

    void seed();
    Clock::time_point now_locked() const;
    Account& account_locked(std::string const& email);
    std::string issue_locked(std::map<std::string, TokenInfo>& tokens, std::string const& prefix, std::string const& subject,
                             Seconds lifetime);
    std::optional<std::string> bearer_subject(ServiceRequest const& request, std::map<std::string, TokenInfo>& tokens);
    Pairing* find_pairing_locked(std::string const& user_code);
    ServiceReply approve_locked(std::string const& user_code, std::string const& email);
    Json edge_json(Edge const& edge, Clock::time_point now) const;
    void seed_edges_locked(int count);
    Json state_locked();
    bool edge_is_stale(Edge const& edge, Clock::time_point now) const;
    Clock::time_point last_seen_of(Edge const& edge, Clock::time_point now) const;

    // The API's endpoints, called with the lock held.
    ServiceReply healthz(ServiceRequest const& request);
    ServiceReply readyz(ServiceRequest const& request);
    ServiceReply login(ServiceRequest const& request);
    ServiceReply enrollment_token(ServiceRequest const& request);
    ServiceReply billing_portal(ServiceRequest const& request);
    ServiceReply pairing_start(ServiceRequest const& request);
    ServiceReply pairing_token(ServiceRequest const& request);
    ServiceReply register_device(ServiceRequest const& request);
    ServiceReply device_config(ServiceRequest const& request);
    ServiceReply refresh(ServiceRequest const& request);
    ServiceReply heartbeat(ServiceRequest const& request);
    ServiceReply edges(ServiceRequest const& request);
    ServiceReply edge_summary(ServiceRequest const& request);
    ServiceReply announcements(ServiceRequest const& request);
    ServiceReply downloads(ServiceRequest const& request);
    ServiceReply update_feed(ServiceRequest const& request);

    // The state's controls, called with the lock held.
    ServiceReply approve_pairing_control(ControlRequest const& control);
    ServiceReply expire_pairing(ControlRequest const& control);
    ServiceReply advance_clock_control(ControlRequest const& control);
    ServiceReply put_account(ControlRequest const& control);
    ServiceReply post_edge(ControlRequest const& control);
    ServiceReply replace_edges(ControlRequest const& control);
    ServiceReply seed_edges(ControlRequest const& control);
    ServiceReply delete_edge(ControlRequest const& control);
    ServiceReply put_announcements(ControlRequest const& control);
    ServiceReply put_downloads(ControlRequest const& control);
    ServiceReply put_update_feed(ControlRequest const& control);
    ServiceReply state_control(ControlRequest const& control);

    ServiceReply put_edge(Json const& value);

    ServiceOptions m_options;
    mutable std::mutex m_mutex;
    Seconds m_clock_offset{0};
    std::map<std::string, Account> m_accounts;
    std::map<std::string, TokenInfo> m_portal_tokens;
    std::map<std::string, TokenInfo> m_enrollment_tokens;
    std::map<std::string, TokenInfo> m_device_tokens;
    std::map<std::string, Device> m_devices;
    std::vector<Pairing> m_pairings;
    std::vector<Edge> m_edges;
    // The edge list's last answer. A request gets its bytes again while the fleet is the one it was
    // written for and the clock is in the same second. In a later second only the times that follow
    // the clock (generated_at and each ageing last_seen, 20 characters each) are written again, in
    // place; the whole answer is written again when the fleet changed, or when an edge's computed
    // staleness flipped, which changes the answer's length.
    std::uint64_t m_fleet_version = 0; // counts the changes of m_edges
    struct EdgeListAnswer {
        std::uint64_t fleet_version = 0;
        Clock::time_point second;
        // No edge's computed staleness differs from the answer's while the clock is after
        // `steady_after` and not after `steady_until`.
        Clock::time_point steady_after;
        Clock::time_point steady_until;
        std::shared_ptr<std::string> body; // shared with the replies still being sent
        std::size_t generated_at = 0; // where the text of generated_at starts
        std::vector<std::pair<std::size_t, Seconds>> ageing; // where each ageing last_seen's text starts; its age
        Seconds oldest{0}; // the largest age among them
    };
    std::optional<EdgeListAnswer> m_edge_list;
    std::size_t m_edge_lists_written = 0;
    std::size_t m_edge_lists_retimed = 0;
    void write_edge_list(Clock::time_point now);
    void retime_edge_list(Clock::time_point now);
    Json m_announcements = Json::array();
    Json m_downloads;
    Json m_update_feed;
    int m_next_address = 2;
};

// Helpers shared with the server and the portal pages.
std::string iso_time(Clock::time_point time);
std::optional<Clock::time_point> parse_iso_time(std::string const& text);
std::string random_token(std::size_t bytes);
ServiceReply json_reply(int status, Json const& body);
ServiceReply error_reply(int status, std::string const& code, std::string const& message);
std::string ascii_trim(std::string const& text);

} // namespace qvlt::dev_server
