// The fuzzer's seeds in the exact written form (fuzz/corpus/written_*.json): one for every record
// type the fuzzer reads, each the writer's text of a record that fills its maps with three keys and
// its lists with two items. From such a seed the fuzzer's mutations reach the rules that
// is_written_record must keep with the writer, a map's key order among them; no seed of another
// form reached that rule in 30 s of runs. A change to the writer fails this test, with the seed's
// new text; QVLT_WRITE_FUZZ_SEEDS=1 in the test's environment writes every seed again.

#include "control_plane/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace qvlt::control_plane {
namespace {

std::string const corpus = std::string(QVLT_SOURCE_DIR) + "/backend/tests/control_plane/fuzz/corpus/";

std::string seed_text(std::string const& file)
{
    std::ifstream in(corpus + file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Seed {
    char const* file;
    std::string written; // write_record of the seed's record
    std::function<bool(std::string_view)> as_written; // is_written_record of the seed's type
};

template <class T>
Seed seed(char const* file, T const& record)
{
    return {file, write_record(record), [](std::string_view text) { return is_written_record<T>(text); }};
}

EdgeListItem edge(char const* id, char const* region, bool stale)
{
    return {id,
            std::string("Edge ") + id,
            region,
            "198.18.0.7",
            "198.18.0.7:51820",
            "active",
            "2026-12-01T08:00:00Z",
            "2026-12-18T04:00:00Z",
            stale};
}

TEST(RecordFuzzerSeeds, AreTheWrittenTextOfTheirRecords)
{
    Seed const seeds[] = {
        seed("written_device_config.json",
             DeviceConfig{"device-1", "10.64.0.2/32", "c2VydmVyLXB1YmxpYy1rZXk=", "198.18.0.7:51820",
                          std::vector<std::string>{"198.18.0.7:51820", "198.18.0.8:51820"},
                          std::vector<EdgeCandidate>{{"edge-1", "eu-west", "198.18.0.7:51820", "a2V5LTE="},
                                                     {"edge-2", std::nullopt, "198.18.0.8:51820", std::nullopt}},
                          "0.0.0.0/0", "10.64.0.1", 1420, 25, "config-token", "2026-12-18T05:00:00Z"}),
        seed("written_edge_list.json", EdgeListResponse{{edge("edge-1", "eu-west", false), edge("edge-2", "us-east", true)},
                                                        "2026-12-18T04:00:05Z",
                                                        "2026-12-18T03:58:05Z"}),
        seed("written_edge_summary.json",
             EdgeSummaryResponse{
                 3, 2, 1,
                 std::vector<EdgeRegionSummary>{{"eu-west", 2, 2, 0, "2026-12-18T04:00:00Z"}, {"us-east", 1, 0, 1, std::nullopt}},
                 "2026-12-18T04:00:05Z", "2026-12-18T03:58:05Z"}),
        seed("written_ready.json",
             ReadyResponse{"ok", std::map<std::string, std::string>{{"cache", "up"}, {"db", "up"}, {"queue", "degraded"}}}),
        seed("written_announcements.json",
             AnnouncementsResponse{std::vector<Announcement>{
                 {"1", "Maintenance", "Edges restart at 02:00.", "info", "2026-12-18T00:00:00Z", "2026-12-19T00:00:00Z"},
                 {"2", "Outage", "us-east is down.", "critical", std::nullopt, std::nullopt}}}),
        seed("written_update_feed.json", UpdateFeedResponse{"1.2.3", "Fixes.", "2026-12-17T12:00:00Z",
                                                            std::map<std::string, UpdatePlatform>{
                                                                {"linux-x86_64", {"https://127.0.0.1/l.tar.gz", "c2lnLWw="}},
                                                                {"windows-aarch64", {"https://127.0.0.1/a.msi", std::nullopt}},
                                                                {"windows-x86_64", {"https://127.0.0.1/w.msi", "c2lnLXc="}}}}),
        seed("written_pairing_token.json", PairingTokenResponse{"approved", "Bearer", "access-token", "2026-12-18T05:00:00Z",
                                                                PortalUserProfile{"dev@quorvelt.test"}}),
        seed("written_downloads.json",
             DownloadsResponse{DownloadItem{true, "https://127.0.0.1/w.msi", "1.2.3", "0123abcd", "Fixes."}}),
    };
    for (auto const& s : seeds) {
        SCOPED_TRACE(s.file);
        if (std::getenv("QVLT_WRITE_FUZZ_SEEDS"))
            std::ofstream(corpus + s.file, std::ios::binary) << s.written;
        auto const text = seed_text(s.file);
        EXPECT_EQ(text, s.written) << "write the seed again (QVLT_WRITE_FUZZ_SEEDS=1)";
        EXPECT_TRUE(s.as_written(text)) << "the writer's text is not in the written form that is_written_record reads";
    }
}

} // namespace
} // namespace qvlt::control_plane
