#include "control_plane/base_url.h"

#include <gtest/gtest.h>

namespace qvlt::control_plane {
namespace {

TEST(NormalizeBaseUrl, TrimsThenStripsTrailingSlashes)
{
    struct Case {
        char const* why;
        char const* input;
        char const* want;
    };
    Case const cases[] = {
        {"empty", "", ""},
        {"blanks only", " \t\n ", ""},
        {"slashes only", "///", ""},
        {"slashes with blanks around", "  // ", ""},
        {"several trailing slashes", "http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
        {"tab, line break, no-break and ideographic spaces", "\t\u00a0\u3000http://h\r\n\u2028", "http://h"},
        {"a blank before the slash stays (no second trim)", "http://h /", "http://h "},
        {"slash, blank, slash keeps slash and blank", "/ /", "/ "},
        {"zero-width space is not white space", "http://h\u200b", "http://h\u200b"},
        {"byte-order mark is not white space", "\ufeffhttp://h/", "\ufeffhttp://h"},
        {"path prefix stays", " http://h/api/ ", "http://h/api"},
        {"multi-byte character before the slashes stays whole", "http://h/\u00e9//", "http://h/\u00e9"},
        {"inner blanks stay", "http://h /x", "http://h /x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row names itself through SCOPED_TRACE, so a failing row is reported by its reason
        // rather than its index.
        EXPECT_EQ(normalize_base_url(c.input), c.want);
    }
}

} // namespace
} // namespace qvlt::control_plane
