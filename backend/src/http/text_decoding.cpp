/*
 * Turns a Content-Type charset label into an encoding name and decodes a body in that encoding to
 * UTF-8. decode_body asks body_encoding for the encoding: charset_parameter pulls the parameter
 * out of the header, encoding_for_label normalises it and looks it up in labels, and anything
 * missing or unknown becomes UTF-8. decode_as then lets a byte-order mark override that choice. It
 * decodes UTF-8, replacement and x-user-defined itself and sends the other encodings through
 * icu_converter and decode_with_icu. An encoding with no converter, and any ICU failure, fall back
 * to utf8_lossy.
 */
#include "http/text_decoding.h"

#include "base/text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <vector>

namespace qvlt::http {
namespace {

// Both members point at string literals, so the view that encoding_for_label returns from
// `encoding` stays valid after the call.
struct Label {
    char const* label;
    char const* encoding;
};

// Every label of the Encoding Standard, by encoding.
// clang-format off
Label const labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"}, {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"}, {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"}, {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"}, {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"}, {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"}, {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"}, {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"}, {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"}, {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"}, {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"}, {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"}, {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"}, {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"}, {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"}, {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"}, {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"}, {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"}, {"iso885911", "windows-874"},
    {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"}, {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"}, {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"}, {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"}, {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"}, {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"}, {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"}, {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"}, {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};
// clang-format on

// ICU's converter for each encoding whose decoder ICU supplies.
char const* icu_converter(std::string_view encoding)
{
    // clang-format off
    struct Pair { char const* encoding; char const* converter; };
    // UTF-8, replacement and x-user-defined have no pair because decode_as handles them before
    // this lookup; ISO-8859-8 and ISO-8859-8-I decode through the same converter.
    static Pair const pairs[] = {
        {"IBM866", "ibm-866_P100-1995"},
        {"ISO-8859-2", "ISO-8859-2"}, {"ISO-8859-3", "ISO-8859-3"}, {"ISO-8859-4", "ISO-8859-4"},
        {"ISO-8859-5", "ISO-8859-5"}, {"ISO-8859-6", "ISO-8859-6"}, {"ISO-8859-7", "ISO-8859-7"},
        {"ISO-8859-8", "ISO-8859-8"}, {"ISO-8859-8-I", "ISO-8859-8"}, {"ISO-8859-10", "ISO-8859-10"},
        {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"}, {"ISO-8859-15", "ISO-8859-15"},
        {"ISO-8859-16", "ISO-8859-16"},
        {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-U"}, {"macintosh", "macintosh"},
        {"windows-874", "windows-874"},
        {"windows-1250", "windows-1250"}, {"windows-1251", "windows-1251"}, {"windows-1252", "windows-1252"},
        {"windows-1253", "windows-1253"}, {"windows-1254", "windows-1254"}, {"windows-1255", "windows-1255"},
        {"windows-1256", "windows-1256"}, {"windows-1257", "windows-1257"}, {"windows-1258", "windows-1258"},
        {"x-mac-cyrillic", "x-mac-cyrillic"},
        // The standard's GBK decoder is the gb18030 decoder.
        {"GBK", "gb18030"}, {"gb18030", "gb18030"},
        {"Big5", "Big5-HKSCS"}, {"EUC-JP", "EUC-JP"}, {"ISO-2022-JP", "ISO-2022-JP"},
        {"Shift_JIS", "windows-31j"}, {"EUC-KR", "windows-949"},
        {"UTF-16BE", "UTF-16BE"}, {"UTF-16LE", "UTF-16LE"},
    };
    // clang-format on
    for (auto const& pair : pairs)
        if (encoding == pair.encoding)
            return pair.converter;
    // A null result makes decode_as fall back to utf8_lossy.
    return nullptr;
}

// Only these five ASCII characters count as space; vertical tab and non-ASCII spaces are kept.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the argument and is valid only as long as it is; "  utf-8\t" becomes
// "utf-8", and all-space text becomes empty.
std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Every malformed or unmapped sequence becomes one U+FFFD (ICU's own substitute for single-byte
// converters would be U+001A).
void replace_with_fffd(void const*, UConverterToUnicodeArgs* args, char const*, int32_t, UConverterCallbackReason reason,
                       UErrorCode* status)
{
    // Reasons after UCNV_IRREGULAR (reset, close, clone) are lifecycle notices rather than bad
    // input, so nothing is written for them.
    if (reason > UCNV_IRREGULAR)
        return;
    static UChar const replacement[] = {0xFFFD};
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, replacement, 1, 0, status);
}

// Returns UTF-8 text; if the converter cannot be opened or conversion fails, the bytes go to
// utf8_lossy instead.
std::string decode_with_icu(std::string_view bytes, char const* converter_name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converter_name, &status);
    if (U_FAILURE(status) || !converter)
        return utf8_lossy(bytes);
    ucnv_setToUCallBack(converter, replace_with_fffd, nullptr, nullptr, nullptr, &status);
    // First guess of two UTF-16 units per byte plus 16, which covers most inputs; 100 bytes get
    // 216 units.
    std::vector<UChar> units(bytes.size() * 2 + 16);
    status = U_ZERO_ERROR;
    int32_t length = ucnv_toUChars(converter, units.data(), int32_t(units.size()), bytes.data(), int32_t(bytes.size()), &status);
    // On overflow ICU reports the length it needs; the buffer takes that plus one for the
    // terminator, and the converter is reset because the first pass left it mid-stream.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        units.resize(std::size_t(length) + 1);
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter);
        length = ucnv_toUChars(converter, units.data(), int32_t(units.size()), bytes.data(), int32_t(bytes.size()), &status);
    }
    ucnv_close(converter);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return utf8_lossy(bytes);
    std::string out;
    // A UTF-16 unit never needs more than three UTF-8 bytes, and a surrogate pair needs four for
    // two units, so 10 units fit in 34 bytes; the string is then cut to the length actually
    // written.
    out.resize(std::size_t(length) * 3 + 4);
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    // Lone surrogates cannot come out of a decoder; substitute anyway rather than fail.
    u_strToUTF8WithSub(out.data(), int32_t(out.size()), &out_length, units.data(), length, 0xFFFD, nullptr, &status);
    out.resize(std::size_t(out_length));
    return out;
}

} // namespace

// Lookup is ASCII case-insensitive and ignores surrounding ASCII space, so " UTF8 " gives "UTF-8";
// an unlisted label gives nullopt.
std::optional<std::string_view> encoding_for_label(std::string_view label)
{
    std::string const lowered = ascii_lower(trim_ascii(label));
    for (auto const& entry : labels)
        if (lowered == entry.label)
            return std::string_view(entry.encoding);
    return std::nullopt;
}

// Walks the parameters after the first ';' and returns the first one named charset, comparing the
// name case-insensitively and leaving the value as written. For `text/html; Charset="utf-8"` the
// name lowers to "charset" and the quoted value "utf-8" is returned.
std::optional<std::string> charset_parameter(std::string_view content_type)
{
    // type/subtype *( ";" name "=" ( token / quoted-string ) )
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        std::size_t const equals = content_type.find('=', pos);
        std::size_t const next_semicolon = content_type.find(';', pos);
        // Once no '=' is left in the rest of the header, no further parameter can carry a value.
        if (equals == std::string_view::npos)
            return std::nullopt;
        // A segment with no '=' before the next ';', such as "; flag;", is skipped.
        if (next_semicolon != std::string_view::npos && next_semicolon < equals) {
            pos = next_semicolon;
            continue;
        }
        std::string const name = ascii_lower(trim_ascii(content_type.substr(pos, equals - pos)));
        std::size_t value_start = equals + 1;
        std::string value;
        std::size_t end = 0;
        // Inside quotes a backslash keeps the next character literally; an unterminated quote
        // takes the rest of the header as the value.
        if (value_start < content_type.size() && content_type[value_start] == '"') {
            std::size_t i = value_start + 1;
            while (i < content_type.size() && content_type[i] != '"') {
                if (content_type[i] == '\\' && i + 1 < content_type.size())
                    ++i;
                value += content_type[i];
                ++i;
            }
            // Anything between the closing quote and the next ';' is ignored.
            end = content_type.find(';', i);
        } else {
            end = content_type.find(';', value_start);
            // An unquoted value runs to the next ';' or the end and loses surrounding ASCII space.
            value = std::string(trim_ascii(
                content_type.substr(value_start, end == std::string_view::npos ? std::string_view::npos : end - value_start)));
        }
        if (name == "charset")
            return value;
        // An npos end means this was the last parameter, and the loop stops.
        pos = end;
    }
    return std::nullopt;
}

// Decodes bytes to UTF-8 text; any encoding name this code does not handle decodes as lossy UTF-8.
std::string decode_as(std::string_view bytes, std::string_view encoding)
{
    // The byte-order mark wins over the label.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return utf8_lossy(bytes.substr(3));
    // A mark decides even against the label: windows-1252 bytes that start with FE FF decode as
    // UTF-16BE, without the mark.
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
        return decode_with_icu(bytes.substr(2), "UTF-16BE");
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
        return decode_with_icu(bytes.substr(2), "UTF-16LE");
    if (encoding == "UTF-8")
        return utf8_lossy(bytes);
    // Non-empty input collapses to a single U+FFFD; empty input stays empty.
    if (encoding == "replacement")
        return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    // Bytes below 0x80 are copied; each higher byte maps to U+F780 plus (byte − 0x80), so 0x80
    // gives U+F780 and 0xFF gives U+F7FF.
    if (encoding == "x-user-defined") {
        std::string out;
        for (char const c : bytes) {
            auto const byte = static_cast<unsigned char>(c);
            if (byte < 0x80)
                out += c;
            else
                append_utf8(out, char32_t(0xF780 + byte - 0x80));
        }
        return out;
    }
    if (char const* converter = icu_converter(encoding))
        return decode_with_icu(bytes, converter);
    return utf8_lossy(bytes);
}

namespace {

// A missing header, a missing charset parameter and an unknown label all yield UTF-8.
std::string_view body_encoding(std::optional<std::string_view> content_type)
{
    if (content_type) {
        if (auto label = charset_parameter(*content_type))
            if (auto known = encoding_for_label(*label))
                return *known;
    }
    return "UTF-8";
}

bool starts_with_byte_order_mark(std::string_view bytes)
{
    // Only the UTF-8 and the two UTF-16 byte-order marks are checked, the same ones decode_as
    // tests.
    return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE");
}

} // namespace

// Always builds a new string, even when the bytes are already valid UTF-8.
std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type)
{
    return decode_as(bytes, body_encoding(content_type));
}

// Only this overload can hand back the caller's buffer: it does so when the body decodes as UTF-8,
// has no mark and is already valid.
std::string decode_body(std::string&& bytes, std::optional<std::string_view> content_type)
{
    // The usual case, a well-formed UTF-8 body, keeps its buffer: a large body is never held twice.
    if (body_encoding(content_type) == "UTF-8" && !starts_with_byte_order_mark(bytes) && is_valid_utf8(bytes))
        return std::move(bytes);
    // The buffer has not been moved from on this path, so decode_as reads it unchanged;
    // body_encoding runs a second time here.
    return decode_as(bytes, body_encoding(content_type));
}

} // namespace qvlt::http
