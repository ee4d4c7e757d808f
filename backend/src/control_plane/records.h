#pragma once
// The control plane's records: what its answers are read into and what the page receives, written
// anew. Each record declares its fields in order; the reader and writer (record_reader.cpp,
// record_writer.cpp) are generic over those declarations (record_fields.h).
//
// Reading is strict about declared fields (a repeated one, a missing required one, a wrong kind or
// an integer outside 32 bits makes the whole answer unreadable) and lenient about the rest:
// undeclared keys are skipped, null is absent for an optional field, and a record may come as an
// array of its values in declared order. Writing gives every declared field in declared order,
// absent ones as null, with no white space.

#include "base/json.h"
#include "base/result.h"
#include "commands/command.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvlt::control_plane {

struct EdgeCandidate {
    std::string id;
    std::optional<std::string> region;
    std::string endpoint;
    std::optional<std::string> public_key;
};

struct DeviceConfig {
    std::string device_id;
    std::string assigned_ip;
    std::string server_public_key;
    std::string endpoint;
    std::optional<std::vector<std::string>> endpoint_candidates;
    std::optional<std::vector<EdgeCandidate>> edge_candidates;
    std::string allowed_ips;
    std::string dns;
    std::optional<std::int32_t> mtu;
    std::optional<std::int32_t> persistent_keepalive;
    std::optional<std::string> config_token;
    std::optional<std::string> config_token_expires_at;
};

// Request body of register_device (written only).
struct RegisterDeviceRequest {
    std::string email;
    std::string name;
    std::string platform;
    std::string public_key;
};

struct RegisterResponse {
    std::string device_id;
    std::string assigned_ip;
    std::string access_token;
    std::string expires_at;
};

struct RefreshResponse {
    std::string access_token;
    std::string expires_at;
};

// Request body of portal_login_dev (written only).
struct PortalLoginRequest {
    std::string email;
};

struct PortalUserProfile {
    std::optional<std::string> email;
};

struct PortalLoginResponse {
    std::string access_token;
    std::string expires_at;
    std::optional<PortalUserProfile> user;
};

struct PortalEnrollmentTokenResponse {
    std::string token;
    std::string expires_at;
};

struct BillingPortalResponse {
    std::optional<std::string> url;
};

// Request body of pairing_start (written only; members already in ascending key order).
struct PairingStartRequest {
    std::string device_name;
    std::string device_platform;
};

// Request body of pairing_poll (written only).
struct PairingTokenRequest {
    std::string device_code;
};

struct PairingStartResponse {
    std::string device_code;
    std::string user_code;
    std::string expires_at;
    std::optional<std::int32_t> interval;
};

struct PairingTokenResponse {
    std::string status;
    std::optional<std::string> token_type;
    std::optional<std::string> access_token;
    std::optional<std::string> expires_at;
    std::optional<PortalUserProfile> user;
};

struct EdgeListItem {
    std::string id;
    std::string name;
    std::string region;
    std::string public_ip;
    std::string endpoint;
    std::string status;
    std::string created_at;
    std::string last_seen;
    bool stale = false;
};

struct EdgeListResponse {
    std::vector<EdgeListItem> edges;
    std::string generated_at;
    std::string stale_after;
};

struct EdgeRegionSummary {
    std::string region;
    std::optional<std::int32_t> total;
    std::optional<std::int32_t> active;
    std::optional<std::int32_t> stale;
    std::optional<std::string> last_seen;
};

struct EdgeSummaryResponse {
    std::optional<std::int32_t> total;
    std::optional<std::int32_t> active;
    std::optional<std::int32_t> stale;
    std::optional<std::vector<EdgeRegionSummary>> regions;
    std::optional<std::string> generated_at;
    std::optional<std::string> stale_after;
};

struct Announcement {
    std::string id;
    std::string title;
    std::string message;
    std::optional<std::string> level;
    std::optional<std::string> starts_at;
    std::optional<std::string> ends_at;
};

struct AnnouncementsResponse {
    std::optional<std::vector<Announcement>> announcements;
};

struct HealthResponse {
    std::string status;
};

struct ReadyResponse {
    std::string status;
    std::optional<std::map<std::string, std::string>> checks;
};

// Answer of check_health (written only).
struct HealthCheckResult {
    std::string health;
    std::string ready;
    std::optional<std::map<std::string, std::string>> checks;
};

struct DownloadItem {
    std::optional<bool> available;
    std::optional<std::string> url;
    std::optional<std::string> version;
    std::optional<std::string> sha256;
    std::optional<std::string> notes;
};

struct DownloadsResponse {
    std::optional<DownloadItem> windows;
};

struct UpdatePlatform {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

struct UpdateFeedResponse {
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, UpdatePlatform>> platforms;
};

// Reads a whole answer body as record T: the record, then only white space. The error is the
// reader's message with its position, e.g. "missing field `dns` at line 1 column 120".
// Defined for every record above that is read from the control plane.
template <class T>
Result<T> parse_record(std::string_view text);

// The same as parse_record followed by record_answer, errors included, without building the
// record: the record's text is written over the body's own bytes as the body is read. Where the
// body's values come compact enough (each no shorter than its written text, as in any object form
// with every field given), the answer takes no memory beyond the body's. Defined for every record
// that parse_record reads.
template <class T>
Result<JsonText> rewritten_answer(std::string body);

// Whether `text` reads as record T and is already, byte for byte, the text that write_record gives
// of that record, as the local control plane writes its answers: such a body can be the answer as
// it is, and no record need be built. False also for many texts that do read, where it cannot tell
// cheaply (white space, escapes, non-ASCII characters). Allocates nothing. It spells out the
// writer's own form, so it lives beside the writer (record_writer.cpp).
template <class T>
bool is_written_record(std::string_view text);

// Compact JSON text of a record: every declared field in declared order, absent ones as null.
// Defined for every record above.
template <class T>
std::string write_record(T const& record);

// The same text as a command body's answer: written once, and handed on by the reply as it is
// (commands/command.h, JsonText). The second form writes over the bytes of `buffer`, such as
// the body the record was read from: pages already in memory, where a text of megabytes would
// otherwise take fresh ones.
template <class T>
JsonText record_answer(T const& record);
template <class T>
JsonText record_answer(T const& record, std::string buffer);

// The same value as a JSON tree (keys in declared order), whose compact text is the written one.
template <class T>
Json record_json(T const& record);

// A list of records as a JSON array, "[]" when empty: its text, the body's answer, and the tree.
std::string write_records(std::vector<Announcement> const& list);
JsonText records_answer(std::vector<Announcement> const& list);
Json records_json(std::vector<Announcement> const& list);

} // namespace qvlt::control_plane
