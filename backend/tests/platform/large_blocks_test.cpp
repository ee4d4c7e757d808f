#include "platform/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
