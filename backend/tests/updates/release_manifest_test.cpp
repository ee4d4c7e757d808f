/*
 * Checks parse_release_manifest and package_for. parse_release_manifest turns parsed JSON into a
 * version, optional notes and pub_date, and either a map of platform entries or a top-level url
 * and signature. package_for picks the entry for one platform key. Validation stops at the first
 * broken rule, and each failure is compared as exact text naming the field path, such as
 * `platforms.windows-x86_64.url`. A present platforms map takes precedence over the top-level
 * fields, and a null platforms, notes or pub_date counts as absent.
 */
#include "updates/release_manifest.h"

#include <gtest/gtest.h>

using namespace qvlt;
using namespace qvlt::updates;

// Each row breaks one rule while a later rule is also broken where that shows the order of checks.
TEST(ReleaseManifest, ChecksFieldsInOrderWithTheirTexts)
{
    struct Case {
        char const* why;
        char const* body;
        char const* error;
    };
    // The order shown is version, notes, pub_date, platforms, then the top-level url and signature
    // when platforms is absent or null. version is parsed as semver, so "1.2" fails for lack of a
    // patch number. Only a lower-case leading v is stripped, which leaves "v" as an empty string.
    // pub_date errors reuse the RFC 3339 parser's texts. Every platform entry is checked, not only
    // the one that will be used. URLs must be absolute, so "p.exe" and "/p.exe" fail for lack of a
    // base.
    Case const cases[] = {
        {"not an object", R"([])", "invalid type: sequence, expected a release manifest object"},
        {"version missing", R"({"url":"https://x.example/p.exe","signature":"s"})", "missing field `version`"},
        {"version null", R"({"version":null})", "invalid type for `version`: null, expected a string"},
        {"version a number", R"({"version":5})", "invalid type for `version`: integer `5`, expected a string"},
        {"version is checked before pub_date", R"({"version":"1.2","pub_date":"soon"})",
         "invalid value for `version`: unexpected end of input while parsing patch version number"},
        {"only v", R"({"version":"v"})", "invalid value for `version`: empty string, expected a semver version"},
        {"upper-case V is not stripped", R"({"version":"V1.0.0"})",
         "invalid value for `version`: unexpected character in major version number"},
        {"notes before pub_date", R"({"version":"1.0.0","notes":1,"pub_date":"soon"})",
         "invalid type for `notes`: integer `1`, expected a string"},
        {"pub_date before platforms", R"({"version":"1.0.0","pub_date":"2025-03-01","platforms":[]})",
         "invalid value for `pub_date`: premature end of input"},
        {"platforms not an object", R"({"version":"1.0.0","platforms":[]})",
         "invalid type for `platforms`: sequence, expected a map of platform entries"},
        {"an entry that is not an object", R"({"version":"1.0.0","platforms":{"linux-x86_64":"x"}})",
         "invalid type for `platforms.linux-x86_64`: string \"x\", expected a platform entry object"},
        {"every entry is checked, not only ours",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"},"windows-x86_64":{"url":"https://x.example/p.exe","signature":"s"}}})",
         "missing field `url` in `platforms.linux-x86_64`"},
        {"entry url before signature", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"/p.exe"}}})",
         "invalid value for `platforms.windows-x86_64.url`: relative URL without a base"},
        {"entry without signature", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://x.example/p.exe"}}})",
         "missing field `signature` in `platforms.windows-x86_64`"},
        {"no platforms, no url", R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {"no platforms, url but no signature", R"({"version":"1.0.0","url":"https://x.example/p.exe"})",
         "the `signature` field was not set on the updater response"},
        {"platforms null counts as absent", R"({"version":"1.0.0","platforms":null,"signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"top-level url must be absolute", R"({"version":"1.0.0","url":"p.exe","signature":"s"})",
         "invalid value for `url`: relative URL without a base"},
        {"signature of the wrong type", R"({"version":"1.0.0","url":"https://x.example/p.exe","signature":true})",
         "invalid type for `signature`: boolean `true`, expected a string"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Every body here is well-formed JSON, so each failure comes from the manifest rules.
        auto manifest = parse_release_manifest(Json::parse(c.body));
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error_text(), c.error);
    }
}

TEST(ReleaseManifest, ReadsBothForms)
{
    struct Case {
        char const* why;
        char const* body;
        char const* version;
        char const* url;
        char const* error;
    };
    // A present platforms map is used even when it lacks our key. The top-level url is then not
    // read, and package_for fails naming the missing platform, because keys are matched
    // case-sensitively. "vv1.4.0" loses both v's, while pre-release and build parts come back
    // unchanged through to_text.
    Case const cases[] = {
        {"every leading v removed", R"({"version":"vv1.4.0","url":"https://x.example/top.exe","signature":"s"})", "1.4.0",
         "https://x.example/top.exe", nullptr},
        {"platforms win over the top-level url, whose type is then not looked at",
         R"({"version":"1.4.0","url":7,"platforms":{"windows-x86_64":{"url":"https://x.example/win.exe","signature":"w"}}})",
         "1.4.0", "https://x.example/win.exe", nullptr},
        {"platform key matched exactly",
         R"({"version":"1.4.0","platforms":{"Windows-x86_64":{"url":"https://x.example/a.exe","signature":"s"}}})", "1.4.0",
         nullptr, "the platform `windows-x86_64` was not found on the response `platforms` object"},
        {"null notes and pub_date are absent",
         R"({"version":"1.4.0-rc.1+b","notes":null,"pub_date":null,"url":"http://x.example/p","signature":"s"})", "1.4.0-rc.1+b",
         "http://x.example/p", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto manifest = parse_release_manifest(Json::parse(c.body));
        ASSERT_TRUE(manifest) << manifest.error_text();
        EXPECT_EQ(to_text(manifest->version), c.version);
        // Each row asks for `windows-x86_64`. A manifest without platforms yields its top-level
        // url, as the first row shows.
        auto package = package_for(*manifest, "windows-x86_64");
        if (c.error) {
            ASSERT_FALSE(package);
            EXPECT_EQ(package.error_text(), c.error);
        } else {
            ASSERT_TRUE(package) << package.error_text();
            EXPECT_EQ(package->url, c.url);
        }
    }
}
