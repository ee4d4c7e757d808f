// libFuzzer target for the record reader: no crash, leak or undefined behaviour on any input; what
// the reader accepts is JSON; a record written out reads back to the same text; and the answer
// rewritten over the body's bytes is the record's written text, or the reader's very error; and
// is_written_record is true only for a text that reads and that the writer gives back unchanged.

#include "base/text.h"
#include "control_plane/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// nlohmann refuses numbers beyond the range of a double, which are well-formed JSON all the same
// (and which this reader skips when no declared field holds them): no comparison for those.
bool has_huge_number(std::string_view text)
{
    std::size_t digits = 0;
    bool exponent = false;
    for (char const c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
            if (digits >= (exponent ? 3 : 300))
                return true;
            continue;
        }
        exponent = (c == 'e' || c == 'E' || ((c == '+' || c == '-') && exponent && digits == 0));
        digits = 0;
    }
    return false;
}

// nlohmann also refuses an escape of a lone surrogate, which is well-formed JSON all the same (and
// which this reader skips outside declared texts): every surrogate escape becomes "\u0041" for the
// comparison, which leaves the syntax as it was.
std::string without_surrogate_escapes(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] != '\\')
            continue;
        ++i; // the escaped character, so "\\" never starts an escape
        if (out[i] != 'u' || out.size() - i < 5)
            continue;
        int const first = qvlt::hex_digit(out[i + 1]), second = qvlt::hex_digit(out[i + 2]);
        if (first == 0xD && second >= 8 && qvlt::hex_digit(out[i + 3]) >= 0 && qvlt::hex_digit(out[i + 4]) >= 0)
            out.replace(i + 1, 4, "0041");
    }
    return out;
}

template <class T>
void check(std::string_view text)
{
    using namespace qvlt::control_plane;
    auto record = parse_record<T>(text);
    auto rewritten = rewritten_answer<T>(std::string(text));
    bool const as_written = is_written_record<T>(text);
    if (bool(rewritten) != bool(record))
        std::abort();
    if (!record) {
        if (as_written)
            std::abort();
        if (rewritten.error_text() != record.error_text())
            std::abort();
        return;
    }
    // The reader is never more lenient than JSON itself.
    if (!has_huge_number(text) && !nlohmann::json::accept(without_surrogate_escapes(text)))
        std::abort();
    std::string const written = write_record(*record);
    if (rewritten->text != written || (as_written && written != text))
        std::abort();
    auto again = parse_record<T>(written);
    if (!again || write_record(*again) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace qvlt::control_plane;
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    check<DeviceConfig>(text);
    check<EdgeListResponse>(text);
    check<EdgeSummaryResponse>(text);
    check<ReadyResponse>(text);
    check<AnnouncementsResponse>(text);
    check<UpdateFeedResponse>(text);
    check<PairingTokenResponse>(text);
    check<DownloadsResponse>(text);
    return 0;
}
