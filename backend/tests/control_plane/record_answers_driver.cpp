// Driver of the record reader over files (not a test; tests/bench/record_answers.sh and callgrind
// use it).
//   record_answers_driver answers FILE...   every readable record's answers for each file: what
//                                           parse_record and write_record give (or the error),
//                                           what rewritten_answer gives, and is_written_record;
//                                           one build's output against another's shows a change
//                                           in anything the page could see
//   record_answers_driver rewrite FILE [N]  rewritten_answer<EdgeListResponse> of the file N times
//                                           (1 if not given), for a profile of the rewrite alone:
//                                           callgrind --toggle-collect='*rewritten_answer*'

#include "control_plane/records.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace qvlt::control_plane;

std::string file_text(char const* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
void answers(char const* type, std::string const& text)
{
    std::cout << "  " << type << "\n";
    auto const record = parse_record<T>(text);
    std::cout << "    read: " << (record ? write_record(*record) : "error: " + record.error_text()) << "\n";
    auto const rewritten = rewritten_answer<T>(text);
    std::cout << "    rewritten: " << (rewritten ? rewritten->text : "error: " + rewritten.error_text()) << "\n";
    std::cout << "    as written: " << (is_written_record<T>(text) ? "yes" : "no") << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string_view const mode = argc > 1 ? argv[1] : "";
    if (mode == "answers") {
        for (int i = 2; i < argc; ++i) {
            std::string const text = file_text(argv[i]);
            std::cout << argv[i] << "\n";
#define QVLT_ANSWERS(T) answers<T>(#T, text)
            QVLT_ANSWERS(EdgeCandidate);
            QVLT_ANSWERS(DeviceConfig);
            QVLT_ANSWERS(RegisterResponse);
            QVLT_ANSWERS(RefreshResponse);
            QVLT_ANSWERS(PortalUserProfile);
            QVLT_ANSWERS(PortalLoginResponse);
            QVLT_ANSWERS(PortalEnrollmentTokenResponse);
            QVLT_ANSWERS(BillingPortalResponse);
            QVLT_ANSWERS(PairingStartResponse);
            QVLT_ANSWERS(PairingTokenResponse);
            QVLT_ANSWERS(EdgeListItem);
            QVLT_ANSWERS(EdgeListResponse);
            QVLT_ANSWERS(EdgeRegionSummary);
            QVLT_ANSWERS(EdgeSummaryResponse);
            QVLT_ANSWERS(Announcement);
            QVLT_ANSWERS(AnnouncementsResponse);
            QVLT_ANSWERS(HealthResponse);
            QVLT_ANSWERS(ReadyResponse);
            QVLT_ANSWERS(DownloadItem);
            QVLT_ANSWERS(DownloadsResponse);
            QVLT_ANSWERS(UpdatePlatform);
            QVLT_ANSWERS(UpdateFeedResponse);
#undef QVLT_ANSWERS
        }
        return 0;
    }
    if (mode == "rewrite" && argc >= 3) {
        std::string const text = file_text(argv[2]);
        long const times = argc > 3 ? std::atol(argv[3]) : 1;
        std::size_t total = 0;
        for (long i = 0; i < times; ++i) {
            auto rewritten = rewritten_answer<EdgeListResponse>(text);
            if (!rewritten) {
                std::fprintf(stderr, "%s\n", rewritten.error_text().c_str());
                return 1;
            }
            total += rewritten->text.size();
        }
        std::printf("%zu bytes written\n", total);
        return 0;
    }
    std::fprintf(stderr, "usage: record_answers_driver answers FILE... | rewrite FILE [times]\n");
    return 2;
}
