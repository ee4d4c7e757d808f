// The record writer against nlohmann's dump of the same record built as a tree, the road the page's
// answers took before the writer wrote them directly: byte for byte the same text, for large lists
// of records whose texts hold every byte the writer must escape, non-ASCII and long runs.

#include "control_plane/records.h"
#include "support/command_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace qvlt::control_plane {
namespace {

// Texts as the reader makes them: well-formed UTF-8, anything else allowed.
class Texts {
public:
    explicit Texts(std::uint32_t seed) : m_random(seed) {}

    std::string text()
    {
        static char const* const pieces[] = {
            "",
            "a",
            "edge-000123",
            "Edge us-east-1 42",
            "198.18.195.79:51820",
            "2026-12-16T19:44:25Z",
            "\"",
            "\\",
            "\\\"",
            "/",
            "\b",
            "\f",
            "\n",
            "\r",
            "\t",
            "\x7f",
            "\xc3\xa9",
            "\xe2\x80\xa8",
            "\xf0\x9f\x98\x80",
            "{}",
            "[1,2]",
            "null",
            "\xef\xbb\xbf",
            " ",
        };
        std::string out;
        auto const count = pick(6);
        for (std::uint32_t i = 0; i < count; ++i) {
            switch (pick(4)) {
            case 0: out += static_cast<char>(pick(0x20)); break; // a control byte, NUL included
            case 1: out += std::string(pick(40), static_cast<char>('a' + pick(26))); break;
            default: out += pieces[pick(std::size(pieces))];
            }
        }
        return out;
    }

    std::optional<std::string> maybe_text() { return pick(3) == 0 ? std::nullopt : std::optional(text()); }

    std::int32_t integer()
    {
        static std::int32_t const edges[] = {
            0, -1, 1, 25, 1420, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        if (pick(2) == 0)
            return edges[pick(std::size(edges))];
        return static_cast<std::int32_t>(m_random());
    }

    std::optional<std::int32_t> maybe_integer() { return pick(3) == 0 ? std::nullopt : std::optional(integer()); }

    std::uint32_t pick(std::size_t bound) { return static_cast<std::uint32_t>(m_random() % bound); }

private:
    std::mt19937 m_random;
};

EdgeListResponse edge_list(Texts& t, std::size_t count)
{
    EdgeListResponse list;
    for (std::size_t i = 0; i < count; ++i)
        list.edges.push_back({t.text(), t.text(), t.text(), t.text(), t.text(), t.text(), t.text(), t.text(), t.pick(2) == 0});
    list.generated_at = t.text();
    list.stale_after = t.text();
    return list;
}

DeviceConfig device_config(Texts& t)
{
    DeviceConfig config;
    config.device_id = t.text();
    config.assigned_ip = t.text();
    config.server_public_key = t.text();
    config.endpoint = t.text();
    if (t.pick(3) != 0) {
        config.endpoint_candidates.emplace();
        for (auto n = t.pick(4); n > 0; --n)
            config.endpoint_candidates->push_back(t.text());
    }
    if (t.pick(3) != 0) {
        config.edge_candidates.emplace();
        for (auto n = t.pick(4); n > 0; --n)
            config.edge_candidates->push_back({t.text(), t.maybe_text(), t.text(), t.maybe_text()});
    }
    config.allowed_ips = t.text();
    config.dns = t.text();
    config.mtu = t.maybe_integer();
    config.persistent_keepalive = t.maybe_integer();
    config.config_token = t.maybe_text();
    config.config_token_expires_at = t.maybe_text();
    return config;
}

TEST(RecordWriter, WritesWhatTheTreesDumpWrites)
{
    Texts t(20261216);
    {
        SCOPED_TRACE("5,000 edges");
        auto const list = edge_list(t, 5000);
        EXPECT_EQ(write_record(list), to_text(record_json(list)));
    }
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE("configuration " + std::to_string(i));
        auto const config = device_config(t);
        ASSERT_EQ(write_record(config), to_text(record_json(config)));
    }
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("records with maps and nested records " + std::to_string(i));
        HealthCheckResult health{t.text(), t.text(), std::nullopt};
        if (t.pick(2) == 0) {
            health.checks.emplace();
            for (auto n = t.pick(5); n > 0; --n)
                (*health.checks)[t.text()] = t.text();
        }
        ASSERT_EQ(write_record(health), to_text(record_json(health)));
        EdgeSummaryResponse summary{t.maybe_integer(), t.maybe_integer(), t.maybe_integer(),
                                    std::nullopt,      t.maybe_text(),    t.maybe_text()};
        if (t.pick(3) != 0) {
            summary.regions.emplace();
            for (auto n = t.pick(5); n > 0; --n)
                summary.regions->push_back({t.text(), t.maybe_integer(), t.maybe_integer(), t.maybe_integer(), t.maybe_text()});
        }
        ASSERT_EQ(write_record(summary), to_text(record_json(summary)));
        PairingTokenResponse token{t.text(), t.maybe_text(), t.maybe_text(), t.maybe_text(), std::nullopt};
        if (t.pick(2) == 0)
            token.user = PortalUserProfile{t.maybe_text()};
        ASSERT_EQ(write_record(token), to_text(record_json(token)));
        std::vector<Announcement> announcements;
        for (auto n = t.pick(4); n > 0; --n)
            announcements.push_back({t.text(), t.text(), t.text(), t.maybe_text(), t.maybe_text(), t.maybe_text()});
        ASSERT_EQ(write_records(announcements), to_text(records_json(announcements)));
    }
}

// The writer looks for the bytes to escape several at a time: put each at every offset of a
// word, with the text ending at every distance after it.
TEST(RecordWriter, EscapesWhereverTheByteFalls)
{
    // Each followed by a plain byte one above it, which a stop already dealt with must not make
    // look like one.
    std::string const specials[] = {
        "\"", "\\",   std::string(1, '\0'), "\x01", "\b",  "\t",    "\n",           "\f",   "\r", "\x1f",
        " ",  "\x7f", "\xc3\xa9",           "\"#",  "\\]", "\x1f ", "\x01\x02\x03", "\"\"#"};
    for (auto const& special : specials) {
        for (std::size_t before = 0; before < 19; ++before) {
            for (std::size_t after = 0; after < 11; ++after) {
                std::string const text = std::string(before, 'a') + special + std::string(after, 'b');
                SCOPED_TRACE(::testing::PrintToString(text));
                HealthResponse const record{text};
                ASSERT_EQ(write_record(record), to_text(record_json(record)));
            }
        }
    }
}

} // namespace
} // namespace qvlt::control_plane

namespace qvlt::testing {
namespace {

std::string fault_with(int status, std::string const& body) { return to_text(Json{{"status", status}, {"body", body}}); }

// The whole road of a large answer: the body as the service sends it, the command's answer text
// against the tree of the record read from it, dumped.
TEST(RecordAnswers, AreTheTreesDumpOfTheRecordRead)
{
    CommandFixture f;
    control_plane::Texts t(7);
    auto const list = control_plane::edge_list(t, 5000);
    auto const edges_body = control_plane::write_record(list);
    // The same list in array form, shorter than its answer, and spread over lines, longer.
    Json const tree = Json::parse(edges_body);
    Json edges = Json::array();
    for (auto const& edge : tree["edges"]) {
        Json values = Json::array();
        for (auto const& [key, value] : edge.items())
            values.push_back(value);
        edges.push_back(values);
    }
    std::string const arrays = to_text(Json::array({edges, tree["generated_at"], tree["stale_after"]}));
    std::string const spread = tree.dump(1);
    auto const config_body = control_plane::write_record(control_plane::device_config(t));
    for (auto const& [command, body, extra] :
         {std::tuple{"fetch_edges", edges_body, Json()}, std::tuple{"fetch_edges", arrays, Json()},
          std::tuple{"fetch_edges", spread, Json()}, std::tuple{"fetch_config", config_body, Json("t")}}) {
        SCOPED_TRACE(std::string(command) + " " + body.substr(0, 40));
        f.next_row();
        f.fault(fault_with(200, body));
        Json arguments = args({{"base_url", f.base()}});
        if (!extra.is_null())
            arguments["access_token"] = extra;
        auto const answer = f.call(command, arguments);
        ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
        std::string const tree = std::string(command) == "fetch_edges"
                                     ? to_text(record_json(*control_plane::parse_record<control_plane::EdgeListResponse>(body)))
                                     : to_text(record_json(*control_plane::parse_record<control_plane::DeviceConfig>(body)));
        EXPECT_EQ(answer.text.size(), tree.size());
        EXPECT_TRUE(answer.text == tree) << "the answer differs from the dumped tree";
    }
}

} // namespace
} // namespace qvlt::testing
