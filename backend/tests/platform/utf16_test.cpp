/*
 * Checks the UTF-16 and UTF-8 conversions used for file names. from_utf16 keeps a lone surrogate
 * as its own three-byte sequence, so to_utf16 can give back the exact UTF-16 it came from.
 * utf16_path_text is for display and shows each lone surrogate as one U+FFFD. Bytes that are not
 * UTF-8 become U+FFFD in both to_utf16 and utf16_path_text.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

using namespace qvlt::platform;

TEST(Utf16, CarriesUnpairedSurrogatesThroughAndShowsEachAsOneReplacement)
{
    struct Case {
        char const* why;
        std::u16string utf16;
        std::string generalised;
        std::string text;
    };
    Case const cases[] = {
        {"ASCII path", u"C:\\Users\\a", "C:\\Users\\a", "C:\\Users\\a"},
        {"two-byte and three-byte characters", u"J\u00FCrgen \u9375", "J\xC3\xBCrgen \xE9\x8D\xB5", "J\xC3\xBCrgen \xE9\x8D\xB5"},
        {"a surrogate pair is one four-byte character", u"\U0001F511", "\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
        {"a lone high surrogate", std::u16string{u'a', char16_t(0xD800), u'b'},
         "a\xED\xA0\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a lone low surrogate at the end", std::u16string{u'a', char16_t(0xDC01)}, "a\xED\xB0\x81", "a\xEF\xBF\xBD"},
        {"two lone surrogates in reverse order are two replacements", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
         "\xED\xB0\x80\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(from_utf16(c.utf16), c.generalised);
        // to_utf16 must undo from_utf16 exactly, lone surrogates included, or a name read from the
        // system could not be reached again.
        EXPECT_EQ(to_utf16(c.generalised), c.utf16) << "the same file name when handed back";
        EXPECT_EQ(utf16_path_text(c.generalised), c.text);
    }
}

TEST(Utf16, ReplacesBytesThatAreNotUtf8)
{
    EXPECT_EQ(to_utf16("a\xFF"
                       "b"),
              (std::u16string{u'a', char16_t(0xFFFD), u'b'}));
    // Each byte of the malformed sequence gets its own replacement, as the counts of U+FFFD in
    // these two cases show.
    EXPECT_EQ(to_utf16("\xC0\xAF"), (std::u16string{char16_t(0xFFFD), char16_t(0xFFFD)})) << "an overlong slash is no slash";
    EXPECT_EQ(to_utf16("\xE0\x80\xAF"), (std::u16string{char16_t(0xFFFD), char16_t(0xFFFD), char16_t(0xFFFD)}));
    EXPECT_EQ(utf16_path_text("x\xFF"), "x\xEF\xBF\xBD");
}
