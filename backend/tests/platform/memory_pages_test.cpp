#include "platform/memory_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// What the system says of transparent huge pages: "always", "madvise" or "never"; empty where it
// says nothing.
std::string huge_page_mode()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(file, line);
    auto const open = line.find('[');
    auto const close = line.find(']');
    return open == std::string::npos || close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// The kilobytes of huge pages in the mapping that holds `address`, from /proc/self/smaps.
long huge_kilobytes_at(void const* address)
{
    auto const wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= wanted && wanted < to;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0)
            return std::stol(line.substr(std::strlen("AnonHugePages:")));
    }
    return -1;
}

} // namespace

TEST(MemoryPages, AdvisedBufferIsWrittenIntoHugePages)
{
#ifndef __linux__
    GTEST_SKIP() << "huge pages are advised on Linux only";
#endif
    auto const mode = huge_page_mode();
    if (mode != "madvise" && mode != "always")
        GTEST_SKIP() << "transparent huge pages are off here";
    std::size_t const size = std::size_t(16) << 20;
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    qvlt::platform::advise_huge_pages(buffer.get(), size);
    std::memset(buffer.get(), 'x', size);
    // The whole 2 MiB stretches inside 16 MiB: at least 7 of them.
    EXPECT_GE(huge_kilobytes_at(buffer.get() + size / 2), 7 * 2048);
}
