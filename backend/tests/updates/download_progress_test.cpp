/*
 * Checks the JSON payload that each downloaded chunk produces, and the rounding and limits of
 * progress_percent.
 */
#include "updates/download_progress.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::updates;

TEST(DownloadProgress, OneEventPerChunkWithAllKeysInOrder)
{
    struct Case {
        char const* why;
        std::optional<std::uint64_t> total;
        std::vector<std::uint64_t> chunks;
        std::vector<char const*> payloads;
    };
    // Percent is downloaded*100/total rounded half up. For example, 1 of 3 is 33.3, giving 33; 2
    // of 3 is 66.7, giving 67; and 1 of 200 is 0.5, giving 1. A total of 0, or no total at all,
    // gives null, and 15 of 10 gives 150.
    Case const cases[] = {
        {"1000 bytes in 400, 400, 200",
         1000,
         {400, 400, 200},
         {R"({"downloaded":400,"total":1000,"percent":40})", R"({"downloaded":800,"total":1000,"percent":80})",
          R"({"downloaded":1000,"total":1000,"percent":100})"}},
        {"no Content-Length: total and percent null",
         std::nullopt,
         {5, 7},
         {R"({"downloaded":5,"total":null,"percent":null})", R"({"downloaded":12,"total":null,"percent":null})"}},
        {"Content-Length 0: total 0, percent null", 0, {3}, {R"({"downloaded":3,"total":0,"percent":null})"}},
        {"thirds round to the nearest",
         3,
         {1, 1},
         {R"({"downloaded":1,"total":3,"percent":33})", R"({"downloaded":2,"total":3,"percent":67})"}},
        {"a half rounds away from zero", 200, {1}, {R"({"downloaded":1,"total":200,"percent":1})"}},
        {"more than announced goes past 100", 10, {15}, {R"({"downloaded":15,"total":10,"percent":150})"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh tracker per case starts the downloaded count at zero, and the count accumulates
        // across that case's chunks; for example, 400 + 400 gives 800.
        DownloadProgress progress(c.total);
        ASSERT_EQ(c.chunks.size(), c.payloads.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(to_text(progress.add_chunk(c.chunks[i])), c.payloads[i]);
    }
}

TEST(DownloadProgress, PercentSaturates)
{
    // The product overflows 64 bits, and the expected result saturates at the largest value
    // instead of wrapping.
    EXPECT_EQ(progress_percent(UINT64_MAX, 1), UINT64_MAX) << "2^64 * 100 is past the largest u64";
    EXPECT_EQ(progress_percent(0, 5), 0u);
    EXPECT_EQ(progress_percent(7, std::nullopt), std::nullopt);
}
