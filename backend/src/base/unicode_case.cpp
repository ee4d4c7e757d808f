/*
 * Upper-cases UTF-8 with ICU's locale-free full mapping after replacing ill-formed bytes with
 * U+FFFD; if ICU fails, the repaired text comes back unchanged.
 */
#include "base/unicode_case.h"

#include "base/text.h"

#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/bytestream.h>

namespace qvlt {

std::string unicode_upper(std::string_view utf8)
{
    auto const text = utf8_lossy(utf8);
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status))
        return text;
    return out;
}

} // namespace qvlt
