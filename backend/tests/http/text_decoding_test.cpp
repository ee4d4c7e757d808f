/*
 * Tests the text decoding helpers. encoding_for_label maps charset labels to canonical encoding
 * names, charset_parameter pulls the charset out of a Content-Type value, and decode_body turns
 * body bytes into UTF-8 text. Each test compares results against a table, with SCOPED_TRACE naming
 * the row.
 */
#include "http/http_client.h"
#include "http/text_decoding.h"

#include <gtest/gtest.h>

namespace qvlt::http {
namespace {

// Labels are trimmed and compared without regard to case, so " UTF8 " resolves. Many labels fold
// into one encoding: latin1, ISO-8859-1, ascii and us-ascii all give windows-1252. iso-2022-kr
// maps to the special "replacement" encoding.
TEST(TextDecoding, MapsLabelsAsBrowsersDo)
{
    struct Case {
        char const* label;
        char const* encoding;
    };
    Case const cases[] = {
        {"utf-8", "UTF-8"},
        {" UTF8 ", "UTF-8"},
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"ascii", "windows-1252"},
        {"us-ascii", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"koi8-ru", "KOI8-U"},
        {"gb2312", "GBK"},
        {"sjis", "Shift_JIS"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"utf-16", "UTF-16LE"},
        {"iso-2022-kr", "replacement"},
        {"tis-620", "windows-874"},
        {"x-user-defined", "x-user-defined"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto encoding = encoding_for_label(c.label);
        ASSERT_TRUE(encoding);
        EXPECT_EQ(*encoding, c.encoding);
    }
    // Labels outside the table, even near misses like "latin-1", give an empty optional rather
    // than a fallback encoding.
    EXPECT_FALSE(encoding_for_label("latin-1"));
    EXPECT_FALSE(encoding_for_label("utf-32"));
}

// charset_parameter matches the parameter name without regard to case and trims spaces around "=".
// It strips quotes, and it does not split on a ";" inside a quoted value of another parameter. The
// value's own case is kept, for example "ISO-8859-1". When there is no charset it returns nullopt.
TEST(TextDecoding, ReadsTheCharsetParameter)
{
    struct Case {
        char const* content_type;
        std::optional<std::string> charset;
    };
    Case const cases[] = {
        {"application/json", std::nullopt},
        {"text/html; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"text/plain; format=flowed; CHARSET = koi8-r ", "koi8-r"},
        {"text/plain; name=\"a;b\"; charset=sjis", "sjis"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(charset_parameter(c.content_type), c.charset);
    }
}

// The rows pin down the replacement rules. A missing Content-Type means UTF-8. Bytes that a table
// leaves undefined, malformed sequences, and a trailing odd byte in UTF-16 each become U+FFFD. The
// replacement encoding turns the whole body into a single U+FFFD. A byte-order mark overrides the
// declared charset.
TEST(TextDecoding, DecodesEveryFamilyWithReplacement)
{
    struct Case {
        char const* why;
        std::string bytes;
        char const* content_type;
        std::string text;
    };
    Case const cases[] = {
        {"no Content-Type: UTF-8", "caf\xc3\xa9", nullptr, "caf\xc3\xa9"},
        {"windows-1252 undefined byte kept as a C1 control", "\x81", "text/plain; charset=windows-1252", "\xc2\x81"},
        {"true Latin-1 label is windows-1252", "\x80", "text/plain; charset=iso-8859-1", "\xe2\x82\xac"},
        {"KOI8-R", "\xc1", "text/plain; charset=koi8-r", "\xd0\xb0"},
        {"ISO-8859-2", "\xb1", "text/plain; charset=latin2", "\xc4\x85"},
        {"undefined byte in an ISO-8859 table becomes U+FFFD", "\xa1", "text/plain; charset=iso-8859-6", "\xef\xbf\xbd"},
        {"EUC-KR", "\xb0\xa1", "text/plain; charset=euc-kr", "\xea\xb0\x80"},
        {"GBK through gb18030", "\xc4\xe3", "text/plain; charset=gbk", "\xe4\xbd\xa0"},
        {"Big5", "\xa4\xa4", "text/plain; charset=big5", "\xe4\xb8\xad"},
        {"EUC-JP", "\xa4\xa2", "text/plain; charset=euc-jp", "\xe3\x81\x82"},
        {"UTF-16LE with an odd last byte", std::string("a\0b", 3), "text/plain; charset=utf-16le", "a\xef\xbf\xbd"},
        {"replacement encoding", "anything", "text/plain; charset=iso-2022-kr", "\xef\xbf\xbd"},
        {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\xef\x9e\x80"},
        {"UTF-16BE byte-order mark overrides UTF-8", std::string("\xfe\xff\0A", 4), "text/plain; charset=utf-8", "A"},
        {"malformed UTF-8 sequences", "\xe2\x82", "text/plain; charset=utf-8", "\xef\xbf\xbd"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A null pointer becomes nullopt, so "no header" reaches decode_body as absent rather than
        // as an empty string.
        auto const type = c.content_type ? std::optional<std::string_view>(c.content_type) : std::nullopt;
        EXPECT_EQ(decode_body(c.bytes, type), c.text);
    }
}

} // namespace
} // namespace qvlt::http
