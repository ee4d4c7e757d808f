/*
 * Checks the semantic version parser and its precedence order through two tables. In the first,
 * each row is parsed with parse_semantic_version: a row with an error must fail with exactly that
 * text, and any other row must parse and print back through to_text as the expected string. In the
 * second, each pair is parsed and is_newer must give the expected answer. SCOPED_TRACE labels
 * every failure with the row's reason.
 */
#include "updates/semantic_version.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::updates;

TEST(SemanticVersion, ReadsAndRefuses)
{
    // A null error means the text must parse and written_back is its expected printed form; a
    // non-null error means parsing must fail and written_back is unused.
    struct Case {
        char const* why;
        char const* text;
        char const* written_back;
        char const* error;
    };
    // Limits the rows pin down: 18446744073709551615 is the largest number accepted, and adding
    // one overflows. Leading zeros are allowed in build metadata but not in numeric pre-release
    // identifiers or in the three numbers. Surrounding blanks and a leading v are refused, not
    // stripped.
    Case const cases[] = {
        {"plain", "1.2.3", "1.2.3", nullptr},
        {"pre-release and build", "1.0.0-rc.1+exp.sha.5114f85", "1.0.0-rc.1+exp.sha.5114f85", nullptr},
        {"build may have leading zeros", "1.0.0+001", "1.0.0+001", nullptr},
        {"hyphen inside a pre-release identifier", "1.0.0-x-y-z.--", "1.0.0-x-y-z.--", nullptr},
        {"largest u64 numbers", "18446744073709551615.0.0", "18446744073709551615.0.0", nullptr},
        {"empty", "", nullptr, "empty string, expected a semver version"},
        {"two numbers only", "1.2", nullptr, "unexpected end of input while parsing patch version number"},
        {"four numbers", "1.2.3.4", nullptr, "unexpected character '.' after patch version number"},
        {"leading zero", "01.2.3", nullptr, "invalid leading zero in major version number"},
        {"letter in a number", "1.x.3", nullptr, "unexpected character in minor version number"},
        {"overflow", "18446744073709551616.0.0", nullptr, "value of major version number exceeds u64::MAX"},
        {"empty pre-release", "1.2.3-", nullptr, "empty identifier segment in pre-release"},
        {"empty pre-release segment", "1.2.3-a..b", nullptr, "empty identifier segment in pre-release"},
        {"leading zero in numeric pre-release", "1.2.3-01", nullptr, "invalid leading zero in pre-release identifier"},
        {"empty build", "1.2.3+", nullptr, "empty identifier segment in build metadata"},
        {"bad character in build", "1.2.3+a/b", nullptr, "unexpected character in build metadata identifier"},
        {"blank around is not trimmed", " 1.2.3", nullptr, "unexpected character in major version number"},
        {"a leading v is the caller's to strip", "v1.2.3", nullptr, "unexpected character in major version number"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto parsed = parse_semantic_version(c.text);
        if (c.error) {
            // ASSERT returns from the whole test, so a row that parses when it should not ends the
            // loop instead of reading error text from a success.
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error_text(), c.error);
        } else {
            // The streamed error text shows why a row that should parse was refused.
            ASSERT_TRUE(parsed) << parsed.error_text();
            EXPECT_EQ(to_text(*parsed), c.written_back);
        }
    }
}

TEST(SemanticVersion, OrdersByPrecedence)
{
    // newer is true only when candidate has strictly higher precedence than current, so equal
    // versions give false.
    struct Case {
        char const* why;
        char const* candidate;
        char const* current;
        bool newer;
    };
    // The two build metadata rows test both directions, showing that build metadata is ignored in
    // the comparison rather than ranked below or above.
    Case const cases[] = {
        {"patch higher", "1.2.4", "1.2.3", true},
        {"numbers compare as numbers, not text", "1.10.0", "1.9.0", true},
        {"equal", "0.1.12", "0.1.12", false},
        {"older", "0.1.11", "0.1.12", false},
        {"build metadata alone is not newer", "0.1.12+b", "0.1.12", false},
        {"nor older", "0.1.12", "0.1.12+b", false},
        {"a pre-release ranks below its release", "1.0.0-beta.1", "1.0.0", false},
        {"the release ranks above its pre-release", "1.0.0", "1.0.0-rc.1", true},
        {"numeric identifiers compare numerically", "1.0.0-beta.11", "1.0.0-beta.2", true},
        {"alphanumeric ranks above numeric", "1.0.0-alpha.beta", "1.0.0-alpha.1", true},
        {"more identifiers rank higher", "1.0.0-alpha.1", "1.0.0-alpha", true},
        {"ASCII order for text identifiers", "1.0.0-beta", "1.0.0-Beta", true},
        {"pre-release of a higher version is newer", "1.2.4-rc.1", "1.2.3", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto candidate = parse_semantic_version(c.candidate);
        auto current = parse_semantic_version(c.current);
        // Both must parse before either is dereferenced; the table holds only valid versions.
        ASSERT_TRUE(candidate && current);
        EXPECT_EQ(is_newer(*candidate, *current), c.newer);
    }
}
