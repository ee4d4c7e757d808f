/*
 * Holds the local control plane's in-memory state (accounts, portal, enrollment and device tokens,
 * devices, pairings, edges, announcements, downloads and an update feed) and answers the API and
 * /dev/ control requests that Routes passes in. Members ending in _locked, and the endpoint and
 * control members Routes calls, expect m_mutex to be held already; public helpers such as account,
 * set_plan and approve_pairing take it themselves. Time is the configured clock plus an offset
 * that controls can move, so tests can expire tokens and pairings. The edge list answer is kept as
 * text, and its time strings are rewritten in place while no edge's stale flag can change.
 */
#include "dev_control_plane/service.h"

#include "dev_control_plane/routes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>

namespace qvlt::dev_server {

namespace {
// Upper bound for the count of POST /dev/edges/seed; it also keeps that count within int for
// seed_edges_locked.
constexpr long long max_seeded_edges = 100'000;
}

// ── Helpers ──

std::string iso_time(Clock::time_point time)
{
    // to_time_t yields whole seconds, and the text is always UTC with a trailing Z, 20 characters
    // for a four-digit year.
    auto const seconds = Clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<Clock::time_point> parse_iso_time(std::string const& text)
{
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char zone = 0;
    // All seven fields must be read and the character after the seconds must be Z; anything after
    // the Z is ignored. So fractional seconds such as .5Z, or an offset such as +00:00, make the
    // text unparseable.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &zone) != 7 ||
        zone != 'Z')
        return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the local time zone.
    return Clock::from_time_t(timegm(&parts));
}

// Returns two lowercase hex characters per byte, so 16 bytes give 32 characters. One engine,
// seeded once, is shared by all callers, and the static mutex serialises their use of it.
std::string random_token(std::size_t bytes)
{
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Only the low byte of each 64-bit draw is used.
        auto const b = static_cast<unsigned>(engine() & 0xFF);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Sets status and body only; content_type keeps the ServiceReply default.
ServiceReply json_reply(int status, Json const& body)
{
    ServiceReply reply;
    reply.status = status;
    reply.body = to_text(body);
    return reply;
}

// Every error body has the shape {"error":{"code":...,"message":...}}, which the portal's
// message_of reads back.
ServiceReply error_reply(int status, std::string const& code, std::string const& message)
{
    return json_reply(status, Json{{"error", Json{{"code", code}, {"message", message}}}});
}

// Strips spaces, tabs, CR and LF from both ends only: "  a b\n" gives "a b". Empty or
// all-whitespace input gives an empty string.
std::string ascii_trim(std::string const& text)
{
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

namespace {

// Reads a JSON object body; null when the body is not one.
std::optional<Json> object_body(std::string const& body)
{
    auto value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// A missing member and a member of any other JSON type both read as an empty string, so callers
// cannot tell absent from empty.
std::string text_member(Json const& object, char const* key)
{
    auto const it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Activation codes avoid the letters and digits people confuse (0/O, 1/I/L).
std::string make_user_code()
{
    // 31 characters; each code character is one random byte taken modulo 31.
    static char const alphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    auto const random = random_token(8);
    std::string code;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 4)
            code += '-';
        // The bytes come from consecutive hex pairs of the token: "ff" is 255, 255 % 31 is 7,
        // which picks H. The result has the form XXXX-XXXX.
        code += alphabet[std::stoi(random.substr(i * 2, 2), nullptr, 16) % (sizeof alphabet - 1)];
    }
    return code;
}

// Drops dashes, spaces and tabs and upper-cases the rest, so "abcd efgh" and "ABCD-EFGH" compare
// equal.
std::string canonical_user_code(std::string const& code)
{
    std::string out;
    for (char c : code)
        if (c != '-' && c != ' ' && c != '\t')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool plausible_public_key(std::string const& key)
{
    // A WireGuard key is 32 bytes in padded base64: 43 alphabet characters and "=".
    if (key.size() != 44 || key[43] != '=')
        return false;
    // Only the first 43 characters are checked here, against letters, digits, + and /; the 44th
    // was already required to be =. The key is checked for shape only and is never decoded.
    return std::all_of(key.begin(), key.end() - 1,
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; });
}

} // namespace

// ── State ──

Service::Service(ServiceOptions options) : m_options(std::move(options)) { seed(); }

// Reseeds everything under the lock, including the clock offset, which goes back to zero.
void Service::reset()
{
    std::lock_guard lock(m_mutex);
    seed();
}

void Service::advance_clock(Seconds by)
{
    std::lock_guard lock(m_mutex);
    // A negative amount moves the service's clock back.
    m_clock_offset += by;
}

Clock::time_point Service::now() const
{
    std::lock_guard lock(m_mutex);
    return now_locked();
}

// Callers must hold m_mutex, since the offset is read without taking it.
Clock::time_point Service::now_locked() const { return m_options.clock() + m_clock_offset; }

// Must run with m_mutex held or, as in the constructor, before the object is shared.
void Service::seed()
{
    m_clock_offset = Seconds{0};
    m_accounts.clear();
    m_portal_tokens.clear();
    m_enrollment_tokens.clear();
    m_device_tokens.clear();
    m_devices.clear();
    m_pairings.clear();
    m_next_address = 2;
    // Bumped rather than reset, so an edge list kept from before the reseed never matches the new
    // fleet.
    ++m_fleet_version;
    auto const now = now_locked();

    m_accounts[m_options.dev_email] = Account{m_options.dev_email, "pro", 5};
    m_accounts["free@quorvelt.test"] = Account{"free@quorvelt.test", std::nullopt, 0};
    m_accounts["solo@quorvelt.test"] = Account{"solo@quorvelt.test", "solo", 1};
    // The configured enrollment token, when one is given, belongs to the development account and
    // lasts 365 days of service time.
    if (!m_options.enrollment_token.empty())
        m_enrollment_tokens[m_options.enrollment_token] = TokenInfo{m_options.dev_email, now + std::chrono::hours(24 * 365)};

    auto edge = [&](char const* id, char const* name, char const* region, char const* ip, char const* key, char const* status,
                    int seen_seconds_ago) {
        Edge e;
        e.id = id;
        e.name = name;
        e.region = region;
        e.public_ip = ip;
        e.endpoint = std::string(ip) + ":51820";
        e.public_key = key;
        e.status = status;
        e.created_at = now - std::chrono::hours(24 * 30);
        // Seeded edges store an age, so their last_seen moves with the clock and their staleness
        // never changes as time passes.
        e.seen_ago = Seconds(seen_seconds_ago);
        e.last_seen = now - *e.seen_ago;
        return e;
    };
    // Documentation addresses (RFC 5737): nothing real is ever reached through them.
    m_edges = {
        edge("edge-use1-a", "Virginia A", "us-east-1", "203.0.113.10", "hV6mS0dWc4VZlKfNmo2hKpr2Q0ihP7Cg7vE1cYqTgmo=", "active",
             12),
        edge("edge-use1-b", "Virginia B", "us-east-1", "203.0.113.11", "W5o5QyV3gD+8Jt8cY7YyqB0o3f0mBqg5fJm1cXvX0kE=", "active",
             25),
        edge("edge-euw1-a", "Dublin A", "eu-west-1", "198.51.100.20", "p2tKQ7f9mQhI1qQ0cF6wS0q1r3Yk5w8Zr1H2b3c4d5E=", "active",
             8),
        edge("edge-aps1-a", "Singapore A", "ap-southeast-1", "192.0.2.30",
             "Zk3Hq8m1fJ2nB4v6C8x0Z2a4S6d8F0g2H4j6K8l0M2Q=", "draining", 3600),
    };

    m_announcements = Json::array();
    m_announcements.push_back(Json{{"id", "welcome-local"},
                                   {"title", "Local control plane"},
                                   {"message", "You are connected to the local development control plane."},
                                   {"level", "info"},
                                   {"starts_at", iso_time(now - std::chrono::hours(1))},
                                   {"ends_at", nullptr}});
    m_announcements.push_back(Json{{"id", "maintenance-ap"},
                                   {"title", "Singapore maintenance"},
                                   {"message", "Edge Singapore A is draining for maintenance."},
                                   {"level", "warn"},
                                   {"starts_at", iso_time(now - std::chrono::minutes(30))},
                                   {"ends_at", iso_time(now + std::chrono::hours(2))}});

    auto const& v = m_options.app_version;
    auto const installer = m_options.download_base + "/downloads/Quorvelt-Control-Center_" + v + "_x64-setup.exe";
    m_downloads = Json{{"windows", Json{{"available", true},
                                        {"url", installer},
                                        {"version", v},
                                        {"sha256", std::string(64, '0')},
                                        {"notes", "Local development build."}}}};
    m_update_feed = Json{{"version", v},
                         {"notes", "Local development build."},
                         {"pub_date", iso_time(now - std::chrono::hours(24))},
                         {"platforms", Json{{"windows-x86_64", Json{{"signature", ""}, {"url", installer}}}}}};
}

// A missing e-mail becomes a trial account allowed 3 devices, so every caller gets an account
// back.
Account& Service::account_locked(std::string const& email)
{
    auto it = m_accounts.find(email);
    if (it == m_accounts.end())
        it = m_accounts.emplace(email, Account{email, "trial", 3}).first; // sign-in creates accounts
    return it->second;
}

// Unlike account_locked, a missing e-mail gives nullopt and creates nothing; the account found is
// returned as a copy taken under the lock.
std::optional<Account> Service::account(std::string const& email)
{
    std::lock_guard lock(m_mutex);
    auto const it = m_accounts.find(email);
    if (it == m_accounts.end())
        return std::nullopt;
    return it->second;
}

void Service::set_plan(std::string const& email, std::optional<std::string> plan)
{
    std::lock_guard lock(m_mutex);
    auto& account = account_locked(email);
    account.plan = std::move(plan);
    // For example, starting a plan on the seeded free account, whose limit is 0, raises the limit
    // to 5. Cancelling a plan leaves the limit as it was.
    if (account.plan && account.device_limit < 1)
        account.device_limit = 5;
}

// The token is the prefix plus 32 hex characters, stored with its subject and an expiry of service
// time now plus lifetime.
std::string Service::issue_locked(std::map<std::string, TokenInfo>& tokens, std::string const& prefix, std::string const& subject,
                                  Seconds lifetime)
{
    auto token = prefix + random_token(16);
    tokens[token] = TokenInfo{subject, now_locked() + lifetime};
    return token;
}

std::string Service::issue_portal_token(std::string const& email)
{
    std::lock_guard lock(m_mutex);
    // Creates the account if it is missing before issuing, as login does.
    account_locked(email);
    return issue_locked(m_portal_tokens, "pt_", email, m_options.portal_token_lifetime);
}

std::optional<std::string> Service::portal_token_email(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    auto const it = m_portal_tokens.find(token);
    if (it == m_portal_tokens.end() || it->second.expires_at <= now_locked())
        return std::nullopt;
    return it->second.subject;
}

std::pair<std::string, std::string> Service::issue_enrollment_token(std::string const& email)
{
    std::lock_guard lock(m_mutex);
    auto token = issue_locked(m_enrollment_tokens, "et_", email, m_options.enrollment_token_lifetime);
    // The lookup finds the entry just inserted, and its expiry is returned as ISO text.
    return {token, iso_time(m_enrollment_tokens[token].expires_at)};
}

std::optional<std::string> Service::bearer_subject(ServiceRequest const& request, std::map<std::string, TokenInfo>& tokens)
{
    auto const header = request.header("Authorization");
    // The scheme must be exactly "Bearer " with that case and one space; the rest of the header is
    // the token, looked up in the map given. Expired entries stay in the map but are refused.
    if (!header || header->rfind("Bearer ", 0) != 0)
        return std::nullopt;
    auto const it = tokens.find(header->substr(7));
    if (it == tokens.end() || it->second.expires_at <= now_locked())
        return std::nullopt;
    return it->second.subject;
}

Pairing* Service::find_pairing_locked(std::string const& user_code)
{
    // Both sides are canonicalised and searched linearly, and the first matching pairing wins.
    auto const wanted = canonical_user_code(user_code);
    for (auto& pairing : m_pairings)
        if (canonical_user_code(pairing.user_code) == wanted)
            return &pairing;
    return nullptr;
}

std::optional<Pairing> Service::pairing_by_user_code(std::string const& user_code)
{
    std::lock_guard lock(m_mutex);
    auto const* pairing = find_pairing_locked(user_code);
    if (!pairing)
        return std::nullopt;
    // A copy is returned so the portal can read it after the lock is released.
    return *pairing;
}

ServiceReply Service::approve_pairing(std::string const& user_code, std::string const& email)
{
    std::lock_guard lock(m_mutex);
    return approve_locked(user_code, email);
}

ServiceReply Service::approve_locked(std::string const& user_code, std::string const& email)
{
    // Checks run in order: an unknown code gives 404, any state but Pending gives 409 even if also
    // expired, then expiry gives 410. The device collects its token afterwards through
    // pairing_token.
    auto* pairing = find_pairing_locked(user_code);
    if (!pairing)
        return error_reply(404, "pairing_not_found", "No pairing has this activation code.");
    if (pairing->state != PairingState::Pending)
        return error_reply(409, "pairing_already_approved", "This activation code was already approved.");
    if (pairing->expires_at <= now_locked())
        return error_reply(410, "pairing_expired", "This activation code has expired.");
    // An empty e-mail approves for the development account, whose account, like any other, is
    // created if missing.
    auto const who = email.empty() ? m_options.dev_email : email;
    account_locked(who);
    pairing->state = PairingState::Approved;
    pairing->approved_email = who;
    return json_reply(200, Json{{"status", "approved"}, {"user_code", pairing->user_code}, {"email", who}});
}

Clock::time_point Service::last_seen_of(Edge const& edge, Clock::time_point now) const
{
    // An edge with an age is reported as last seen that long before now; otherwise its fixed time
    // is used.
    return edge.seen_ago ? now - *edge.seen_ago : edge.last_seen;
}

bool Service::edge_is_stale(Edge const& edge, Clock::time_point now) const
{
    // An explicit stale value overrides. Otherwise stale means unseen for strictly longer than
    // edge_stale_after, so an edge at exactly the threshold is still fresh.
    if (edge.stale)
        return *edge.stale;
    return now - last_seen_of(edge, now) > m_options.edge_stale_after;
}

Json Service::edge_json(Edge const& edge, Clock::time_point now) const
{
    return Json{{"id", edge.id},
                {"name", edge.name},
                {"region", edge.region},
                {"public_ip", edge.public_ip},
                {"endpoint", edge.endpoint},
                {"status", edge.status},
                {"created_at", iso_time(edge.created_at)},
                {"last_seen", iso_time(last_seen_of(edge, now))},
                {"stale", edge_is_stale(edge, now)}};
}

// ── The API ──

ServiceReply Service::handle(ServiceRequest const& request) { return Routes::api(*this, request).reply; }

// No server is passed, so the DevControlPlane's own controls are answered as unknown.
ServiceReply Service::control(ServiceRequest const& request) { return Routes::control(*this, nullptr, request).reply; }

ServiceReply Service::healthz(ServiceRequest const&) { return json_reply(200, Json{{"status", "ok"}}); }

ServiceReply Service::readyz(ServiceRequest const&)
{
    // Ready only while at least one active edge is not stale; otherwise the answer is 503 with
    // status degraded. The database check is always reported as ok.
    auto const now = now_locked();
    auto const active = std::count_if(m_edges.begin(), m_edges.end(),
                                      [&](Edge const& e) { return e.status == "active" && !edge_is_stale(e, now); });
    Json checks{{"database", "ok"}, {"edges", active > 0 ? "ok" : "no active edges"}};
    return json_reply(active > 0 ? 200 : 503, Json{{"status", active > 0 ? "ok" : "degraded"}, {"checks", checks}});
}

ServiceReply Service::login(ServiceRequest const& r)
{
    auto const body = object_body(r.body);
    if (!body)
        return error_reply(400, "invalid_request", "The body must be a JSON object.");
    auto const email = ascii_trim(text_member(*body, "email"));
    // After trimming, only the presence of @ is checked.
    if (email.empty() || email.find('@') == std::string::npos)
        return error_reply(400, "invalid_email", "A valid email address is required.");
    // Signing in creates the account if it is missing, before the portal token is issued.
    account_locked(email);
    auto const token = issue_locked(m_portal_tokens, "pt_", email, m_options.portal_token_lifetime);
    return json_reply(200, Json{{"access_token", token},
                                {"expires_at", iso_time(m_portal_tokens[token].expires_at)},
                                {"user", Json{{"email", email}}}});
}

ServiceReply Service::enrollment_token(ServiceRequest const& r)
{
    auto const email = bearer_subject(r, m_portal_tokens);
    if (!email)
        return error_reply(401, "unauthorized", "Sign in to the portal again.");
    auto const& account = account_locked(*email);
    // Any plan name counts; only an account without a plan is refused.
    if (!account.plan)
        return error_reply(402, "payment_required", "A paid plan is required to enroll devices.");
    auto const token = issue_locked(m_enrollment_tokens, "et_", *email, m_options.enrollment_token_lifetime);
    return json_reply(200, Json{{"token", token}, {"expires_at", iso_time(m_enrollment_tokens[token].expires_at)}});
}

ServiceReply Service::billing_portal(ServiceRequest const& r)
{
    auto const email = bearer_subject(r, m_portal_tokens);
    if (!email)
        return error_reply(401, "unauthorized", "Sign in to the portal again.");
    // The session part of the URL is random and is not stored anywhere.
    return json_reply(200, Json{{"url", m_options.portal_url + "/billing?session=bps_" + random_token(8)}});
}

ServiceReply Service::pairing_start(ServiceRequest const& r)
{
    auto const body = object_body(r.body);
    if (!body)
        return error_reply(400, "invalid_request", "The body must be a JSON object.");
    // Any JSON object is accepted, and missing device fields stay empty. The pairing starts
    // Pending and expires pairing_lifetime after now.
    Pairing pairing;
    pairing.device_code = "dc_" + random_token(16);
    pairing.user_code = make_user_code();
    pairing.device_name = text_member(*body, "device_name");
    pairing.device_platform = text_member(*body, "device_platform");
    pairing.expires_at = now_locked() + m_options.pairing_lifetime;
    m_pairings.push_back(pairing);
    return json_reply(200, Json{{"device_code", pairing.device_code},
                                {"user_code", pairing.user_code},
                                {"expires_at", iso_time(pairing.expires_at)},
                                {"interval", m_options.pairing_interval}});
}

ServiceReply Service::pairing_token(ServiceRequest const& r)
{
    auto const body = object_body(r.body);
    if (!body)
        return error_reply(400, "invalid_request", "The body must be a JSON object.");
    auto const code = text_member(*body, "device_code");
    if (code.empty())
        return error_reply(400, "invalid_request", "device_code is required.");
    // Pairings are matched by exact device_code here, without the canonical form used for user
    // codes.
    auto const it = std::find_if(m_pairings.begin(), m_pairings.end(), [&](Pairing const& p) { return p.device_code == code; });
    if (it == m_pairings.end())
        return error_reply(404, "invalid_device_code", "No pairing has this device code.");
    // An approved pairing hands out its token even after expires_at, since expiry is only checked
    // for a pending one.
    switch (it->state) {
    case PairingState::Consumed: return json_reply(200, Json{{"status", "consumed"}});
    case PairingState::Approved: {
        it->state = PairingState::Consumed; // the token is handed out once
        auto const token = issue_locked(m_portal_tokens, "pt_", it->approved_email, m_options.portal_token_lifetime);
        return json_reply(200, Json{{"status", "approved"},
                                    {"token_type", "bearer"},
                                    {"access_token", token},
                                    {"expires_at", iso_time(m_portal_tokens[token].expires_at)},
                                    {"user", Json{{"email", it->approved_email}}}});
    }
    case PairingState::Pending: break;
    }
    if (it->expires_at <= now_locked())
        return json_reply(200, Json{{"status", "expired"}});
    return json_reply(200, Json{{"status", "pending"}});
}

ServiceReply Service::register_device(ServiceRequest const& r)
{
    // Checks run in order: token present, token known, token unexpired, body an object, key
    // plausible, then a plan on the token's account.
    auto const token = r.header("X-Enrollment-Token");
    if (!token || token->empty())
        return error_reply(401, "enrollment_token_required", "An enrollment token is required.");
    auto const it = m_enrollment_tokens.find(*token);
    if (it == m_enrollment_tokens.end())
        return error_reply(401, "invalid_enrollment_token", "The enrollment token is not known.");
    if (it->second.expires_at <= now_locked())
        return error_reply(401, "enrollment_token_expired", "The enrollment token has expired.");
    auto const body = object_body(r.body);
    if (!body)
        return error_reply(400, "invalid_request", "The body must be a JSON object.");
    auto const public_key = text_member(*body, "public_key");
    if (!plausible_public_key(public_key))
        return error_reply(400, "invalid_public_key", "public_key must be a WireGuard public key.");

    auto const email = it->second.subject;
    auto const& account = account_locked(email);
    if (!account.plan)
        return error_reply(402, "payment_required", "A paid plan is required to register devices.");

    // The same key registers the same device again; a new key needs room under the plan's limit.
    Device* device = nullptr;
    // owned counts every device of this e-mail; device points at the one with the same key, if
    // any.
    int owned = 0;
    for (auto& [id, d] : m_devices) {
        if (d.email != email)
            continue;
        ++owned;
        if (d.public_key == public_key)
            device = &d;
    }
    if (!device) {
        // For example the seeded solo account, limit 1, can register its one device's key again
        // but is refused a second key.
        if (owned >= account.device_limit)
            return error_reply(402, "device_limit_reached",
                               "Your plan allows " + std::to_string(account.device_limit) +
                                   " device(s). Remove a device or upgrade.");
        Device d;
        auto const hex = random_token(16);
        // 32 hex characters grouped 8-4-4-4-12.
        d.id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
               hex.substr(20, 12);
        d.public_key = public_key;
        d.email = email;
        d.assigned_ip = "10.64." + std::to_string(m_next_address / 250) + "." + std::to_string(m_next_address % 250 + 2) + "/32";
        ++m_next_address;
        d.registered_at = now_locked();
        device = &m_devices.emplace(d.id, d).first->second;
    }
    // Name and platform are overwritten on every registration and become empty when the body
    // leaves them out.
    device->name = text_member(*body, "name");
    device->platform = text_member(*body, "platform");
    // Each registration issues a fresh device token; tokens issued earlier stay valid until they
    // expire.
    auto const access = issue_locked(m_device_tokens, "dt_", device->id, m_options.device_token_lifetime);
    return json_reply(200, Json{{"device_id", device->id},
                                {"assigned_ip", device->assigned_ip},
                                {"access_token", access},
                                {"expires_at", iso_time(m_device_tokens[access].expires_at)}});
}

ServiceReply Service::device_config(ServiceRequest const& r)
{
    auto const id = bearer_subject(r, m_device_tokens);
    // The token must be valid and its device must still exist in m_devices.
    if (!id || !m_devices.count(*id))
        return error_reply(401, "unauthorized", "The device access token is not valid.");
    auto const& device = m_devices.at(*id);
    if (!account_locked(device.email).plan)
        return error_reply(402, "payment_required", "A paid plan is required for tunnel configurations.");

    std::vector<Edge const*> usable;
    auto const now = now_locked();
    // Only active edges that are not stale are offered; when none remain the answer is 503.
    for (auto const& edge : m_edges)
        if (edge.status == "active" && !edge_is_stale(edge, now))
            usable.push_back(&edge);
    if (usable.empty())
        return error_reply(503, "no_edges_available", "No edge server is available.");
    auto const region = r.query.find("region");
    if (region != r.query.end()) {
        std::vector<Edge const*> in_region;
        for (auto const* edge : usable)
            if (edge->region == region->second)
                in_region.push_back(edge);
        if (!in_region.empty()) // an unknown region falls back to every usable edge
            usable = in_region;
    }
    Json endpoints = Json::array();
    Json candidates = Json::array();
    for (auto const* edge : usable) {
        endpoints.push_back(edge->endpoint);
        candidates.push_back(
            Json{{"id", edge->id}, {"region", edge->region}, {"endpoint", edge->endpoint}, {"public_key", edge->public_key}});
    }
    auto const config_expiry = now_locked() + std::chrono::hours(24);
    // The first usable edge, in m_edges order, gives the primary endpoint and server key; all
    // usable edges are listed as candidates.
    return json_reply(200, Json{{"device_id", device.id},
                                {"assigned_ip", device.assigned_ip},
                                {"server_public_key", usable.front()->public_key},
                                {"endpoint", usable.front()->endpoint},
                                {"endpoint_candidates", endpoints},
                                {"edge_candidates", candidates},
                                {"allowed_ips", "0.0.0.0/0, ::/0"},
                                {"dns", "10.64.0.1"},
                                {"mtu", 1420},
                                {"persistent_keepalive", 25},
                                {"config_token", "ct_" + random_token(12)},
                                {"config_token_expires_at", iso_time(config_expiry)}});
}

ServiceReply Service::refresh(ServiceRequest const& r)
{
    auto const id = bearer_subject(r, m_device_tokens);
    if (!id || !m_devices.count(*id))
        return error_reply(401, "unauthorized", "The device access token is not valid.");
    // bearer_subject succeeded, so the header exists and starts with "Bearer ".
    m_device_tokens.erase(r.header("Authorization")->substr(7)); // the old token stops working
    auto const token = issue_locked(m_device_tokens, "dt_", *id, m_options.device_token_lifetime);
    return json_reply(200, Json{{"access_token", token}, {"expires_at", iso_time(m_device_tokens[token].expires_at)}});
}

ServiceReply Service::heartbeat(ServiceRequest const& r)
{
    auto const id = bearer_subject(r, m_device_tokens);
    if (!id || !m_devices.count(*id))
        return error_reply(401, "unauthorized", "The device access token is not valid.");
    auto& device = m_devices.at(*id);
    // The heartbeat time and count appear only in the /dev/state dump.
    device.last_heartbeat = now_locked();
    ++device.heartbeats;
    ServiceReply reply;
    reply.status = 204;
    // 204 carries no body, so the content type is cleared as well.
    reply.content_type.clear();
    return reply;
}

namespace {

// The text of iso_time, written into 20 characters at `out`, for a time from 1970 to 9999.
void write_iso_time(char* out, std::int64_t seconds)
{
    // Days to a civil date (proleptic Gregorian), in eras of 400 years from 0000-03-01.
    std::int64_t const days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // days is floored, so of_day always lies between 0 and 86399, before the epoch too.
    std::int64_t const of_day = seconds - days * 86400;
    // Counting from 0000-03-01 puts each leap day at the end of a shifted year. Worked: 86400
    // seconds give days 1, z 719469, era 4, day_of_era 135081, year_of_era 369, day_of_year 307,
    // shifted_month 10, day 2, month 1 and year 369 + 1600 + 1 = 1970.
    std::int64_t const z = days + 719468;
    std::int64_t const era = z / 146097;
    std::int64_t const day_of_era = z - era * 146097;
    std::int64_t const year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    std::int64_t const day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    std::int64_t const shifted_month = (5 * day_of_year + 2) / 153;
    std::int64_t const day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    std::int64_t const month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    std::int64_t const year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    auto two = [](char* at, std::int64_t value) {
        at[0] = char('0' + value / 10);
        at[1] = char('0' + value % 10);
    };
    // The year is written as two two-digit halves, which is why only four-digit years fit the 20
    // characters.
    two(out, year / 100);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, month);
    out[7] = '-';
    two(out + 8, day);
    out[10] = 'T';
    two(out + 11, of_day / 3600);
    out[13] = ':';
    two(out + 14, of_day / 60 % 60);
    out[16] = ':';
    two(out + 17, of_day % 60);
    out[19] = 'Z';
}

constexpr std::int64_t first_retimable = 0; // 1970-01-01T00:00:00Z
constexpr std::int64_t last_retimable = 253'402'300'799; // 9999-12-31T23:59:59Z

// Floors to the earlier whole second, for times before the epoch as well.
std::int64_t epoch_seconds(Clock::time_point time) { return std::chrono::floor<Seconds>(time).time_since_epoch().count(); }

// Only times whose text is exactly 20 characters can be overwritten in place.
bool retimable(Clock::time_point time)
{
    auto const seconds = epoch_seconds(time);
    return seconds >= first_retimable && seconds <= last_retimable;
}

} // namespace

ServiceReply Service::edges(ServiceRequest const& r)
{
    // A missing or empty admin token gives 401; a wrong one gives 403.
    auto const token = r.header("X-Admin-Token");
    if (!token || token->empty())
        return error_reply(401, "unauthorized", "An admin token is required.");
    if (*token != m_options.admin_token)
        return error_reply(403, "forbidden", "The admin token is not valid.");
    // One instant for the whole answer, so that its edges and its generated_at agree however long
    // a large fleet takes to write.
    auto const now = now_locked();
    auto const second = std::chrono::floor<Seconds>(now);
    auto& kept = m_edge_list;
    // The text is rewritten in full when the fleet changed, when now has left the window in which
    // no fixed-time edge changes staleness, or when a time to write would leave 1970 to 9999.
    // Otherwise a new second only needs its time strings patched.
    if (!kept || kept->fleet_version != m_fleet_version || now <= kept->steady_after || now > kept->steady_until ||
        !retimable(now) || !retimable(now - kept->oldest))
        write_edge_list(now);
    else if (kept->second != second)
        retime_edge_list(now);
    ServiceReply reply;
    // The reply shares the kept string rather than copying it.
    reply.shared_body = m_edge_list->body;
    return reply;
}

void Service::write_edge_list(Clock::time_point now)
{
    m_edge_list.reset(); // a fleet's answer is large: never hold two
    EdgeListAnswer answer;
    answer.fleet_version = m_fleet_version;
    answer.second = std::chrono::floor<Seconds>(now);
    // The window starts unbounded and each fixed-time edge below narrows it.
    answer.steady_after = Clock::time_point::min();
    answer.steady_until = Clock::time_point::max();

    // The text to_text gives the whole answer, written an edge at a time so that the place of each
    // time that follows the clock is known.
    auto body = std::make_shared<std::string>("{\"edges\":[");
    for (auto const& edge : m_edges) {
        if (&edge != &m_edges.front())
            *body += ',';
        auto const start = body->size();
        *body += to_text(edge_json(edge, now));
        if (edge.seen_ago) {
            // The last_seen member comes after every text member an edge has: the last key found is it.
            static constexpr std::string_view key = "\"last_seen\":\"";
            auto const at = std::string_view(*body).substr(start).rfind(key);
            // Records where this edge's 20-character last_seen text starts, and its age, so retime
            // can write now minus the age there.
            answer.ageing.emplace_back(start + at + key.size(), *edge.seen_ago);
            answer.oldest = std::max(answer.oldest, *edge.seen_ago);
        } else if (!edge.stale) {
            // Stale from the moment it has been unseen for longer than the threshold.
            auto const flips = edge.last_seen + m_options.edge_stale_after;
            // An edge already stale at this moment moves the lower bound; one not yet stale moves
            // the upper bound. Edges with an age or an explicit stale value never change staleness
            // and add no bound.
            if (flips < now)
                answer.steady_after = std::max(answer.steady_after, flips);
            else
                answer.steady_until = std::min(answer.steady_until, flips);
        }
    }
    *body += "],\"generated_at\":\"";
    // Offset of the generated_at text, rewritten on every retime.
    answer.generated_at = body->size();
    *body += iso_time(now);
    *body += "\",\"stale_after\":\"" + std::to_string(m_options.edge_stale_after.count()) + "s\"}";
    answer.body = std::move(body);
    m_edge_list = std::move(answer);
    ++m_edge_lists_written;
}

void Service::retime_edge_list(Clock::time_point now)
{
    auto& kept = *m_edge_list;
    // A reply still being sent keeps the bytes it started with.
    if (kept.body.use_count() > 1)
        kept.body = std::make_shared<std::string>(*kept.body);
    auto& text = *kept.body;
    auto const seconds = epoch_seconds(now);
    write_iso_time(text.data() + kept.generated_at, seconds);
    for (auto const& [at, age] : kept.ageing)
        write_iso_time(text.data() + at, seconds - age.count());
    kept.second = std::chrono::floor<Seconds>(now);
    ++m_edge_lists_retimed;
}

std::size_t Service::edge_lists_written() const
{
    std::lock_guard lock(m_mutex);
    return m_edge_lists_written;
}

std::size_t Service::edge_lists_retimed() const
{
    std::lock_guard lock(m_mutex);
    return m_edge_lists_retimed;
}

ServiceReply Service::edge_summary(ServiceRequest const&)
{
    auto const now = now_locked();
    int total = 0, active = 0, stale = 0;
    std::vector<std::string> order;
    std::map<std::string, Json> regions;
    // Regions are listed in the order their first edge appears in m_edges.
    for (auto const& edge : m_edges) {
        auto const is_active = edge.status == "active";
        auto const is_stale = edge_is_stale(edge, now);
        ++total, active += is_active, stale += is_stale;
        auto [it, added] = regions.try_emplace(
            edge.region, Json{{"region", edge.region}, {"total", 0}, {"active", 0}, {"stale", 0}, {"last_seen", ""}});
        if (added)
            order.push_back(edge.region);
        auto& entry = it->second;
        entry["total"] = entry["total"].get<int>() + 1;
        entry["active"] = entry["active"].get<int>() + is_active;
        entry["stale"] = entry["stale"].get<int>() + is_stale;
        auto const seen = iso_time(last_seen_of(edge, now));
        // ISO texts of equal width compare like the times they show, so the larger string is the
        // later last_seen; the empty start value loses to any of them.
        if (seen > entry["last_seen"].get<std::string>())
            entry["last_seen"] = seen;
    }
    Json list = Json::array();
    for (auto const& name : order)
        list.push_back(regions[name]);
    return json_reply(200, Json{{"total", total},
                                {"active", active},
                                {"stale", stale},
                                {"regions", list},
                                {"generated_at", iso_time(now)},
                                {"stale_after", std::to_string(m_options.edge_stale_after.count()) + "s"}});
}

ServiceReply Service::announcements(ServiceRequest const& r)
{
    std::size_t limit = 10;
    if (auto const it = r.query.find("limit"); it != r.query.end()) {
        auto const& text = it->second;
        // Up to three digits are accepted: 0 is raised to 1 and 250 lowered to 100, while 1000, -1
        // or 5a is refused.
        if (text.empty() || text.size() > 3 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return error_reply(400, "invalid_limit", "limit must be a number from 1 to 100.");
        limit = std::clamp<std::size_t>(std::stoul(text), 1, 100);
    }
    Json list = Json::array();
    // The first limit announcements are returned in stored order.
    for (auto const& item : m_announcements) {
        if (list.size() >= limit)
            break;
        list.push_back(item);
    }
    return json_reply(200, Json{{"announcements", list}});
}

ServiceReply Service::downloads(ServiceRequest const&) { return json_reply(200, m_downloads); }

ServiceReply Service::update_feed(ServiceRequest const&) { return json_reply(200, m_update_feed); }

// ── Controls ──

ServiceReply Service::put_edge(Json const& value)
{
    // Creates or updates the edge with this id. Every call that passes this check bumps
    // fleet_version, so the kept edge list is written again.
    if (!value.is_object() || text_member(value, "id").empty())
        return error_reply(400, "invalid_edge", "An edge needs at least an id.");
    auto const id = text_member(value, "id");
    ++m_fleet_version;
    auto it = std::find_if(m_edges.begin(), m_edges.end(), [&](Edge const& e) { return e.id == id; });
    if (it == m_edges.end()) {
        Edge edge;
        edge.id = id;
        edge.name = id;
        edge.created_at = edge.last_seen = now_locked();
        edge.seen_ago = Seconds(0); // a new edge reports in until told otherwise
        m_edges.push_back(edge);
        it = m_edges.end() - 1;
    }
    auto& edge = *it;
    for (auto [key, field] : {std::pair{"name", &edge.name},
                              {"region", &edge.region},
                              {"public_ip", &edge.public_ip},
                              {"endpoint", &edge.endpoint},
                              {"public_key", &edge.public_key},
                              {"status", &edge.status}})
        if (value.contains(key) && value[key].is_string())
            *field = value[key].get<std::string>();
    if (value.contains("created_at") && value["created_at"].is_string())
        if (auto const time = parse_iso_time(value["created_at"].get<std::string>()))
            edge.created_at = *time;
    if (value.contains("last_seen") && value["last_seen"].is_string())
        if (auto const time = parse_iso_time(value["last_seen"].get<std::string>())) {
            edge.last_seen = *time;
            // A fixed last_seen replaces any age; when last_seen_seconds_ago is also given, it is
            // applied afterwards and wins.
            edge.seen_ago.reset();
        }
    if (value.contains("last_seen_seconds_ago") && value["last_seen_seconds_ago"].is_number_integer())
        edge.seen_ago = Seconds(value["last_seen_seconds_ago"].get<long long>());
    if (value.contains("stale"))
        edge.stale = value["stale"].is_boolean() ? std::optional<bool>(value["stale"].get<bool>()) : std::nullopt;
    if (edge.endpoint.empty() && !edge.public_ip.empty())
        edge.endpoint = edge.public_ip + ":51820";
    return json_reply(200, edge_json(edge, now_locked()));
}

// A large fleet for trying the edge view at scale: eight regions, mostly active, with draining,
// down and stale edges spread through it, last seen at ages that keep changing the sort order.
// Addresses are from the benchmarking range (RFC 2544), which nothing real answers.
void Service::seed_edges_locked(int count)
{
    static char const* const regions[] = {"us-east-1",      "us-west-2",      "eu-west-1", "eu-central-1",
                                          "ap-southeast-1", "ap-northeast-1", "sa-east-1", "af-south-1"};
    auto const now = now_locked();
    ++m_fleet_version;
    m_edges.clear();
    m_edges.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        char id[32], name[48], ip[24], key[48];
        std::snprintf(id, sizeof id, "edge-%06d", i + 1);
        // For example i = 0 gives edge-000001, named Edge us-east-1 1; the region cycles every 8
        // edges.
        std::snprintf(name, sizeof name, "Edge %s %d", regions[i % 8], i / 8 + 1);
        std::snprintf(ip, sizeof ip, "198.%d.%d.%d", 18 + i / 65536, (i / 256) % 256, i % 256);
        // A 44-character key ending in =: seeded followed by the number padded with zeros to 37
        // digits.
        std::snprintf(key, sizeof key, "seeded%037d=", i + 1);
        Edge e;
        e.id = id;
        e.name = name;
        e.region = regions[i % 8];
        e.public_ip = ip;
        e.endpoint = std::string(ip) + ":51820";
        e.public_key = key;
        // Down is checked first: i = 5 is down, while i = 3 and i = 20 are draining.
        e.status = i % 29 == 5 ? "down" : i % 17 == 3 ? "draining" : "active";
        e.created_at = now - std::chrono::hours(24 * (1 + i % 90));
        // Every 13th edge has not reported for an hour, past the staleness threshold.
        e.seen_ago = i % 13 == 7 ? Seconds(3600) : Seconds(i % 97);
        // The other edges are aged 0 to 96 seconds, from i % 97.
        e.last_seen = now - *e.seen_ago;
        m_edges.push_back(std::move(e));
    }
}

ServiceReply Service::approve_pairing_control(ControlRequest const& c)
{
    // The same approval as the portal's, reading user_code and email from the parsed body.
    return approve_locked(text_member(c.body, "user_code"), text_member(c.body, "email"));
}

ServiceReply Service::expire_pairing(ControlRequest const& c)
{
    auto* pairing = find_pairing_locked(text_member(c.body, "user_code"));
    if (!pairing)
        return error_reply(404, "pairing_not_found", "No pairing has this activation code.");
    // One second before now, so the <= expiry checks treat the pairing as expired at once; its
    // state is not changed.
    pairing->expires_at = now_locked() - Seconds(1);
    return json_reply(200, Json{{"status", "expired"}});
}

ServiceReply Service::advance_clock_control(ControlRequest const& c)
{
    auto const& body = c.body;
    if (!body.contains("advance_seconds") || !body["advance_seconds"].is_number_integer())
        return error_reply(400, "invalid_request", "advance_seconds (an integer) is required.");
    // Negative values move the clock back.
    m_clock_offset += Seconds(body["advance_seconds"].get<long long>());
    return json_reply(200, Json{{"now", iso_time(now_locked())}});
}

ServiceReply Service::put_account(ControlRequest const& c)
{
    auto const& body = c.body;
    auto const email = text_member(body, "email");
    if (email.empty())
        return error_reply(400, "invalid_request", "email is required.");
    auto& account = account_locked(email);
    if (body.contains("plan"))
        account.plan = body["plan"].is_string() ? std::optional(body["plan"].get<std::string>()) : std::nullopt;
    // device_limit changes only for an integer value.
    if (body.contains("device_limit") && body["device_limit"].is_number_integer())
        account.device_limit = body["device_limit"].get<int>();
    return json_reply(200, Json{{"email", account.email},
                                {"plan", account.plan ? Json(*account.plan) : Json()},
                                {"device_limit", account.device_limit}});
}

ServiceReply Service::post_edge(ControlRequest const& c) { return put_edge(c.body); }

ServiceReply Service::replace_edges(ControlRequest const& c)
{
    auto const& body = c.body;
    if (!body.contains("edges") || !body["edges"].is_array())
        return error_reply(400, "invalid_request", "edges (a list) is required.");
    ++m_fleet_version;
    // Edges are cleared first and added one by one. On the first invalid item, that error is the
    // reply and the edges added before it remain.
    m_edges.clear();
    for (auto const& item : body["edges"])
        if (auto reply = put_edge(item); reply.status != 200)
            return reply;
    return json_reply(200, Json{{"edges", m_edges.size()}});
}

ServiceReply Service::seed_edges(ControlRequest const& c)
{
    auto const& body = c.body;
    // A missing or non-integer count becomes -1 and is refused with the range message.
    auto const count = body.contains("count") && body["count"].is_number_integer() ? body["count"].get<long long>() : -1;
    if (count < 0 || count > max_seeded_edges)
        return error_reply(400, "invalid_request", "count (an integer from 0 to 100000) is required.");
    seed_edges_locked(static_cast<int>(count));
    return json_reply(200, Json{{"edges", m_edges.size()}});
}

ServiceReply Service::delete_edge(ControlRequest const& c)
{
    // rest is the path after /dev/edges/, such as edge-use1-a; every edge with that id is removed.
    auto const& id = c.rest;
    auto const before = m_edges.size();
    std::erase_if(m_edges, [&](Edge const& e) { return e.id == id; });
    if (m_edges.size() == before)
        return error_reply(404, "edge_not_found", "No edge has this id.");
    // The version is bumped only when something was removed.
    ++m_fleet_version;
    return json_reply(200, Json{{"deleted", id}});
}

ServiceReply Service::put_announcements(ControlRequest const& c)
{
    auto const& body = c.body;
    if (!body.contains("announcements") || !body["announcements"].is_array())
        return error_reply(400, "invalid_request", "announcements (a list) is required.");
    // The whole list is replaced as given, without checking its items.
    m_announcements = body["announcements"];
    return json_reply(200, Json{{"announcements", m_announcements.size()}});
}

ServiceReply Service::put_downloads(ControlRequest const& c)
{
    // Any JSON body is stored as the downloads answer; an empty request body arrives here as {}.
    m_downloads = c.body;
    return json_reply(200, m_downloads);
}

ServiceReply Service::put_update_feed(ControlRequest const& c)
{
    m_update_feed = c.body;
    return json_reply(200, m_update_feed);
}

ServiceReply Service::state_control(ControlRequest const&) { return json_reply(200, state_locked()); }

Json Service::state_json()
{
    std::lock_guard lock(m_mutex);
    return state_locked();
}

// Dumps accounts, devices and pairings in full, and edges and announcements only as counts.
Json Service::state_locked()
{
    Json accounts = Json::array();
    for (auto const& [email, account] : m_accounts)
        accounts.push_back(Json{
            {"email", email}, {"plan", account.plan ? Json(*account.plan) : Json()}, {"device_limit", account.device_limit}});
    Json devices = Json::array();
    for (auto const& [id, device] : m_devices)
        devices.push_back(Json{{"device_id", id},
                               {"email", device.email},
                               {"name", device.name},
                               {"platform", device.platform},
                               {"public_key", device.public_key},
                               {"assigned_ip", device.assigned_ip},
                               {"registered_at", iso_time(device.registered_at)},
                               {"last_heartbeat", device.last_heartbeat ? Json(iso_time(*device.last_heartbeat)) : Json()},
                               {"heartbeats", device.heartbeats}});
    Json pairings = Json::array();
    auto const now = now_locked();
    for (auto const& pairing : m_pairings) {
        // Mirrors pairing_token: approved and consumed come first, and only a pending pairing can
        // read as expired.
        char const* state = pairing.state == PairingState::Approved   ? "approved"
                            : pairing.state == PairingState::Consumed ? "consumed"
                            : pairing.expires_at <= now               ? "expired"
                                                                      : "pending";
        pairings.push_back(Json{{"user_code", pairing.user_code},
                                {"device_name", pairing.device_name},
                                {"device_platform", pairing.device_platform},
                                {"status", state},
                                {"expires_at", iso_time(pairing.expires_at)},
                                {"email", pairing.approved_email}});
    }
    return Json{{"now", iso_time(now)}, {"accounts", accounts},    {"devices", devices},
                {"pairings", pairings}, {"edges", m_edges.size()}, {"announcements", m_announcements.size()}};
}

} // namespace qvlt::dev_server
