/*
 * Gives every record a compile-time field list: a macro specialises Record<T> with the type's
 * spelled name and a tuple of Field entries, each a JSON key paired with a pointer to the member
 * it fills. A field's position in that tuple is its index everywhere: for_each_field passes it,
 * keys lists the keys in that order, and required_mask uses it as the field's bit. Reordering the
 * entries of a record therefore changes all three together. The tuple holds fields of differing
 * member types, so it is walked by index expansion at compile time, never by a runtime loop.
 */
#pragma once
// The declared fields of every record, in declared order: the key and the member it fills. A
// field's kind follows from the member's type (text, boolean, 32-bit integer, list, map or another
// record); it is optional exactly when the member is a std::optional. The generic reader and
// writer walk these lists; nothing else about a record is written out by hand.

#include "control_plane/records.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qvlt::control_plane::fields {

template <class Record, class Member>
struct Field {
    // The key as it appears in the JSON object, compared byte for byte.
    std::string_view key;
    // Pointer to member, so one constexpr list serves every instance of the record, for reading
    // and writing alike.
    Member Record::*member;
};

// Deduces both the record and the member type from the member pointer, so entries need no template
// arguments: field("mtu", &DeviceConfig::mtu) gives a Field<DeviceConfig, M>, where M is whatever
// type mtu is declared with.
template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member)
{
    return {key, member};
}

// Specialised below for every record: `name` (for the reader's texts) and `list` (the fields).
template <class T>
struct Record;

// True exactly for types given a Record specialisation. The primary Record is only declared, so
// Record<T>::name for any other T fails substitution and this false_type is chosen.
template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::name)>> : std::true_type {};

// Matches std::optional<T> itself only, not a const or reference to it; required_mask strips those
// first with remove_cvref.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// `name` is the type as written in the macro call, such as "DeviceConfig". `list` must be a tuple
// rather than an array because each Field has its own Member type. The arguments' order is the
// declared order.
#define QVLT_RECORD(Type, ...)                                     \
    template <>                                                    \
    struct Record<Type> {                                          \
        static constexpr char const* name = #Type;                 \
        static constexpr auto list = std::make_tuple(__VA_ARGS__); \
    }

// clang-format off
QVLT_RECORD(EdgeCandidate,
    field("id", &EdgeCandidate::id),
    field("region", &EdgeCandidate::region),
    field("endpoint", &EdgeCandidate::endpoint),
    field("public_key", &EdgeCandidate::public_key));

// Twelve fields, the most of any record here, well within the 32 bits of required_mask.
QVLT_RECORD(DeviceConfig,
    field("device_id", &DeviceConfig::device_id),
    field("assigned_ip", &DeviceConfig::assigned_ip),
    field("server_public_key", &DeviceConfig::server_public_key),
    field("endpoint", &DeviceConfig::endpoint),
    field("endpoint_candidates", &DeviceConfig::endpoint_candidates),
    field("edge_candidates", &DeviceConfig::edge_candidates),
    field("allowed_ips", &DeviceConfig::allowed_ips),
    field("dns", &DeviceConfig::dns),
    field("mtu", &DeviceConfig::mtu),
    field("persistent_keepalive", &DeviceConfig::persistent_keepalive),
    field("config_token", &DeviceConfig::config_token),
    field("config_token_expires_at", &DeviceConfig::config_token_expires_at));

QVLT_RECORD(RegisterDeviceRequest,
    field("email", &RegisterDeviceRequest::email),
    field("name", &RegisterDeviceRequest::name),
    field("platform", &RegisterDeviceRequest::platform),
    field("public_key", &RegisterDeviceRequest::public_key));

QVLT_RECORD(RegisterResponse,
    field("device_id", &RegisterResponse::device_id),
    field("assigned_ip", &RegisterResponse::assigned_ip),
    field("access_token", &RegisterResponse::access_token),
    field("expires_at", &RegisterResponse::expires_at));

QVLT_RECORD(RefreshResponse,
    field("access_token", &RefreshResponse::access_token),
    field("expires_at", &RefreshResponse::expires_at));

QVLT_RECORD(PortalLoginRequest,
    field("email", &PortalLoginRequest::email));

QVLT_RECORD(PortalUserProfile,
    field("email", &PortalUserProfile::email));

// "user" sits last, so its bit in required_mask is the third (value 4).
QVLT_RECORD(PortalLoginResponse,
    field("access_token", &PortalLoginResponse::access_token),
    field("expires_at", &PortalLoginResponse::expires_at),
    field("user", &PortalLoginResponse::user));

QVLT_RECORD(PortalEnrollmentTokenResponse,
    field("token", &PortalEnrollmentTokenResponse::token),
    field("expires_at", &PortalEnrollmentTokenResponse::expires_at));

QVLT_RECORD(BillingPortalResponse,
    field("url", &BillingPortalResponse::url));

QVLT_RECORD(PairingStartRequest,
    field("device_name", &PairingStartRequest::device_name),
    field("device_platform", &PairingStartRequest::device_platform));

QVLT_RECORD(PairingTokenRequest,
    field("device_code", &PairingTokenRequest::device_code));

QVLT_RECORD(PairingStartResponse,
    field("device_code", &PairingStartResponse::device_code),
    field("user_code", &PairingStartResponse::user_code),
    field("expires_at", &PairingStartResponse::expires_at),
    field("interval", &PairingStartResponse::interval));

QVLT_RECORD(PairingTokenResponse,
    field("status", &PairingTokenResponse::status),
    field("token_type", &PairingTokenResponse::token_type),
    field("access_token", &PairingTokenResponse::access_token),
    field("expires_at", &PairingTokenResponse::expires_at),
    field("user", &PairingTokenResponse::user));

QVLT_RECORD(EdgeListItem,
    field("id", &EdgeListItem::id),
    field("name", &EdgeListItem::name),
    field("region", &EdgeListItem::region),
    field("public_ip", &EdgeListItem::public_ip),
    field("endpoint", &EdgeListItem::endpoint),
    field("status", &EdgeListItem::status),
    field("created_at", &EdgeListItem::created_at),
    field("last_seen", &EdgeListItem::last_seen),
    field("stale", &EdgeListItem::stale));

QVLT_RECORD(EdgeListResponse,
    field("edges", &EdgeListResponse::edges),
    field("generated_at", &EdgeListResponse::generated_at),
    field("stale_after", &EdgeListResponse::stale_after));

QVLT_RECORD(EdgeRegionSummary,
    field("region", &EdgeRegionSummary::region),
    field("total", &EdgeRegionSummary::total),
    field("active", &EdgeRegionSummary::active),
    field("stale", &EdgeRegionSummary::stale),
    field("last_seen", &EdgeRegionSummary::last_seen));

QVLT_RECORD(EdgeSummaryResponse,
    field("total", &EdgeSummaryResponse::total),
    field("active", &EdgeSummaryResponse::active),
    field("stale", &EdgeSummaryResponse::stale),
    field("regions", &EdgeSummaryResponse::regions),
    field("generated_at", &EdgeSummaryResponse::generated_at),
    field("stale_after", &EdgeSummaryResponse::stale_after));

QVLT_RECORD(Announcement,
    field("id", &Announcement::id),
    field("title", &Announcement::title),
    field("message", &Announcement::message),
    field("level", &Announcement::level),
    field("starts_at", &Announcement::starts_at),
    field("ends_at", &Announcement::ends_at));

QVLT_RECORD(AnnouncementsResponse,
    field("announcements", &AnnouncementsResponse::announcements));

QVLT_RECORD(HealthResponse,
    field("status", &HealthResponse::status));

QVLT_RECORD(ReadyResponse,
    field("status", &ReadyResponse::status),
    field("checks", &ReadyResponse::checks));

QVLT_RECORD(HealthCheckResult,
    field("health", &HealthCheckResult::health),
    field("ready", &HealthCheckResult::ready),
    field("checks", &HealthCheckResult::checks));

QVLT_RECORD(DownloadItem,
    field("available", &DownloadItem::available),
    field("url", &DownloadItem::url),
    field("version", &DownloadItem::version),
    field("sha256", &DownloadItem::sha256),
    field("notes", &DownloadItem::notes));

QVLT_RECORD(DownloadsResponse,
    field("windows", &DownloadsResponse::windows));

// Declared before UpdateFeedResponse, whose "platforms" member the writer's map support names as a
// map of UpdatePlatform.
QVLT_RECORD(UpdatePlatform,
    field("url", &UpdatePlatform::url),
    field("signature", &UpdatePlatform::signature));

QVLT_RECORD(UpdateFeedResponse,
    field("version", &UpdateFeedResponse::version),
    field("notes", &UpdateFeedResponse::notes),
    field("pub_date", &UpdateFeedResponse::pub_date),
    field("platforms", &UpdateFeedResponse::platforms));
// clang-format on

#undef QVLT_RECORD

// The number of entries in T's list: 12 for DeviceConfig, 1 for PortalLoginRequest. It is also the
// length of keys<T> and the count of meaningful bits in required_mask<T>.
template <class T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(Record<T>::list)>;

// Calls `f(field, index)` for every declared field of T, in order. The index is a
// std::integral_constant: it reads as a std::size_t, and a generic lambda gets one body per field,
// in which the field's key and index are constants.
template <class T, class F>
constexpr void for_each_field(F&& f)
{
    // An immediately invoked templated lambda turns the index sequence into a pack. The comma fold
    // then calls f once per field, strictly left to right, so declared order is kept.
    [&]<std::size_t... index>(std::index_sequence<index...>)
    {
        (f(std::get<index>(Record<T>::list), std::integral_constant<std::size_t, index>{}), ...);
    }
    (std::make_index_sequence<field_count<T>>{});
}

// The declared keys of T, in order.
template <class T>
constexpr auto keys = std::apply([](auto const&... each) { return std::array<std::string_view, sizeof...(each)>{each.key...}; },
                                 Record<T>::list);

// One bit per required field of T, by declared index.
template <class T>
constexpr std::uint32_t required_mask = std::apply(
    [](auto const&... each) {
        // `bit` starts at 1 and doubles after each field, whether or not that field set it. For
        // three fields where only the second is optional, the mask is 1 | 4 = 5.
        std::uint32_t mask = 0, bit = 1;
        ((mask |= is_optional<std::remove_cvref_t<decltype(std::declval<T>().*(each.member))>>::value ? 0 : bit, bit <<= 1), ...);
        // A record whose fields are all optional gives 0, so no key is demanded.
        return mask;
    },
    Record<T>::list);

} // namespace qvlt::control_plane::fields
