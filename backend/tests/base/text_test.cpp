#include "base/text.h"

#include <gtest/gtest.h>

using namespace qvlt;

TEST(Trim, RemovesUnicodeWhiteSpaceOnly)
{
    struct Case {
        char const* why;
        std::string in;
        std::string want;
    };
    Case const cases[] = {
        {"ASCII blanks and controls", " \t\r\n\v\fabc \t", "abc"},
        {"inner blanks stay", "  a b  ", "a b"},
        {"no-break space and ideographic space", "\u00A0x\u3000", "x"},
        {"next line, line and paragraph separators", "\u0085x\u2028\u2029", "x"},
        {"en quad to hair space, narrow and medium spaces", "\u2000\u200Ax\u202F\u205F", "x"},
        {"ogham space mark", "\u1680x", "x"},
        {"byte-order mark is not white space", "\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},
        {"zero width space is not white space", "\u200Bx", "\u200Bx"},
        {"mongolian vowel separator is not white space", "\u180Ex", "\u180Ex"},
        {"all blank", " \u00A0 ", ""},
        {"empty", "", ""},
        {"invalid bytes are never trimmed", "\xFF x \xC2", "\xFF x \xC2"},
        {"a blank after invalid bytes is trimmed", "x\xFF ", "x\xFF"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(trim(c.in), c.want);
    }
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart)
{
    struct Case {
        char const* why;
        std::string in;
        std::string want;
    };
    Case const cases[] = {
        {"valid text unchanged", "h\u00E9llo \U0001F600", "h\u00E9llo \U0001F600"},
        {"lone continuation byte", "a\x80z", "a\uFFFDz"},
        {"truncated three-byte sequence is one replacement", "a\xE2\x82z", "a\uFFFDz"},
        {"surrogate encoded in UTF-8 is three replacements", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated at the end", "ok\xF0\x9F\x98", "ok\uFFFD"},
        {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(utf8_lossy(c.in), c.want);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want);
    }
}
