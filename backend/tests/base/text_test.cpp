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

TEST(IsValidUtf8, FindsEveryBadByteWhateverItsPlaceInAWord)
{
    // The check reads ASCII eight bytes at a time: each sequence is put at every place in the first
    // two words (every lane, and across the boundary between words) and before tails of every
    // length that is too short for a whole word, inside ASCII that is valid by itself. The first
    // bad byte's offset (invalid_utf8_at) is the sequence's, plus its place.
    constexpr std::size_t none = std::string_view::npos;
    struct Case {
        char const* why;
        std::string sequence;
        bool valid;
        std::size_t bad_at; // in the sequence
    };
    Case const cases[] = {
        {"two bytes", "\xC3\xA9", true, none},
        {"three bytes", "\xE2\x82\xAC", true, none},
        {"four bytes, crossing a word's end from lanes 5 to 7", "\xF0\x9F\x98\x80", true, none},
        {"the highest code point", "\xF4\x8F\xBF\xBF", true, none},
        {"two sequences back to back", "\xC3\xA9\xE2\x82\xAC", true, none},
        {"a lone continuation byte", "\x80", false, 0},
        {"a byte that never appears", "\xFF", false, 0},
        {"a bad byte right after a good sequence in the same word", "\xC3\xA9\x80", false, 2},
        {"a sequence cut by ASCII",
         "\xE2\x82"
         "a",
         false, 0},
        {"an overlong form", "\xC0\xAF", false, 0},
        {"a surrogate", "\xED\xA0\x80", false, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, 0},
        {"a good sequence, then a lead byte with nothing after it at the end", "\xC3\xA9z\xF0", false, 3},
    };
    for (auto const& c : cases) {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t tail = 0; tail < 10; ++tail) {
                std::string const text = std::string(offset, 'a') + c.sequence + std::string(tail, 'b');
                SCOPED_TRACE(std::string(c.why) + ", at " + std::to_string(offset) + ", tail " + std::to_string(tail));
                EXPECT_EQ(is_valid_utf8(text), c.valid);
                EXPECT_EQ(invalid_utf8_at(text), c.valid ? none : offset + c.bad_at);
            }
        }
    }
    // Cut at its end: a sequence short of its last byte, with no tail to finish the word.
    EXPECT_FALSE(is_valid_utf8("abcdefg\xE2\x82"));
    EXPECT_FALSE(is_valid_utf8(std::string(16, 'a') + "\xF0\x9F\x98"));
    // A view that ends inside a sequence whose next byte, beyond the view, would complete it: the
    // check must not read past the view's end.
    for (std::size_t offset = 0; offset < 16; ++offset) {
        std::string const whole = std::string(offset, 'a') + "\xF0\x9F\x98\x80";
        EXPECT_FALSE(is_valid_utf8(std::string_view(whole).substr(0, whole.size() - 1))) << offset;
    }
}
