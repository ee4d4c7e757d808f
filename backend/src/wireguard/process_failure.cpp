/*
 * Turns a failed tool run into one line of text for the page and tests such text for refusal
 * phrases. In tunnel_service the description is what gets tested, so both output streams are
 * searched. Lowering uses ICU's root locale, so the match does not depend on the user's locale.
 */
#include "wireguard/process_failure.h"

#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qvlt::wireguard {

namespace {

std::string unicode_lower(std::string_view utf8)
{
    // ICU decodes the bytes as UTF-8; the only caller passes text already passed through
    // utf8_lossy.
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    return lowered;
}

} // namespace

std::string describe_process_failure(platform::ProcessResult const& result)
{
    // Error text comes first: err "Access is denied." and out "x" give "Access is denied. | x".
    auto const error_text = trim(utf8_lossy(result.err));
    auto const output_text = trim(utf8_lossy(result.out));
    std::string description = error_text;
    if (!output_text.empty()) {
        if (!description.empty())
            description += " | ";
        description += output_text;
    }
    if (description.empty())
        description = "wireguard exited with status " + platform::describe(result.status);
    return description;
}

bool is_elevation_error(std::string_view text)
{
    static constexpr char const* phrases[] = {
        "access is denied",
        "requires elevation",
        "elevation",
        "\u62d2\u7edd\u8bbf\u95ee", // 拒绝访问
        "\u8bbf\u95ee\u88ab\u62d2\u7edd", // 访问被拒绝
        "\u9700\u8981\u63d0\u5347", // 需要提升
    };
    // The phrases are stored lower-case, so "Access Is Denied" matches once the text is lowered.
    auto const lowered = unicode_lower(utf8_lossy(text));
    for (auto const* phrase : phrases)
        if (lowered.find(phrase) != std::string::npos)
            return true;
    return false;
}

} // namespace qvlt::wireguard
