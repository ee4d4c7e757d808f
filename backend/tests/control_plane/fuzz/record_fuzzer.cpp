// libFuzzer target for the record reader: no crash, leak or undefined behaviour on any input; what
// the reader accepts is JSON; and a record written out reads back to the same text.

#include "control_plane/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T>
void check(std::string_view text)
{
    using namespace qvlt::control_plane;
    auto record = parse_record<T>(text);
    if (!record)
        return;
    // The reader is never more lenient than JSON itself.
    if (!nlohmann::json::accept(text))
        std::abort();
    std::string const written = write_record(*record);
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
