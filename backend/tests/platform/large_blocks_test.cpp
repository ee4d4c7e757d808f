#include "platform/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef __linux__
// Whether the page that holds `address` is mapped and resident.
bool resident(void const* address)
{
    auto const page_size = std::uintptr_t(sysconf(_SC_PAGESIZE));
    auto const page = reinterpret_cast<std::uintptr_t>(address) & ~(page_size - 1);
    unsigned char in_memory = 0;
    return mincore(reinterpret_cast<void*>(page), 1, &in_memory) == 0 && (in_memory & 1) != 0;
}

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

// The kilobytes of huge pages in the mapping that holds `address`, from /proc/self/smaps; -1 when
// no mapping holds it.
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
#endif

} // namespace

TEST(LargeBlocks, AreGivenBackWhenFreedAfterALargerOne)
{
#ifndef __linux__
    GTEST_SKIP() << "the allocator's pages are read from Linux";
#else
    ASSERT_TRUE(qvlt::platform::keep_large_blocks_apart());
    struct Case {
        char const* why;
        std::size_t size;
    };
    Case const cases[] = {
        {"the smallest block kept apart", qvlt::platform::own_mapping_size},
        {"a 2 MiB body", std::size_t(2) << 20},
        {"a 50,000-edge answer", std::size_t(12) << 20},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A larger read freed first, as the four reads of a refresh end before the page's copies
        // are made: glibc's own rule would then take the next block from its arenas.
        auto* const larger = static_cast<char*>(std::malloc(std::size_t(24) << 20));
        ASSERT_NE(larger, nullptr);
        std::memset(larger, 'x', std::size_t(24) << 20);
        ASSERT_TRUE(resident(larger + (std::size_t(12) << 20)));
        std::free(larger);

        auto* const block = static_cast<char*>(std::malloc(c.size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 'y', c.size);
        char const* const middle = block + c.size / 2;
        ASSERT_TRUE(resident(middle));
        std::free(block);
        EXPECT_FALSE(resident(middle)) << "the freed block's pages are still held";
    }
#endif
}

TEST(LargeBlocks, AnAdvisedBlockIsWrittenIntoHugePagesAndGivenBackWhenFreed)
{
#ifndef __linux__
    GTEST_SKIP() << "huge pages are advised on Linux only";
#else
    auto const mode = huge_page_mode();
    if (mode != "madvise" && mode != "always")
        GTEST_SKIP() << "transparent huge pages are off here";
    ASSERT_TRUE(qvlt::platform::keep_large_blocks_apart());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first block" : "a block after one advised and freed");
        std::size_t const size = std::size_t(16) << 20;
        auto* const block = static_cast<char*>(std::malloc(size));
        ASSERT_NE(block, nullptr);
        qvlt::platform::advise_huge_pages(block, size);
        std::memset(block, 'x', size);
        char const* const middle = block + size / 2;
        // The whole 2 MiB stretches inside 16 MiB: at least 7 of them.
        EXPECT_GE(huge_kilobytes_at(middle), 7 * 2048);
        std::free(block);
        EXPECT_FALSE(resident(middle)) << "the freed block's pages are still held";
    }
#endif
}
