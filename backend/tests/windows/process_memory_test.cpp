// A child's output that cannot be held when memory runs out: the capture fails with std::bad_alloc,
// as a failed allocation anywhere on a call's road does, and the process goes on. The test program
// replaces the global allocation functions so that a test can refuse every large allocation.
#include "platform/system.h"
#include "windows/support/windows_test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

using namespace qvlt;
using qvlt::testing::test_child;

namespace {

// Allocations of at least this many bytes fail; 0 serves every one.
std::atomic<std::size_t> refused_from{0};

class LargeAllocationsFail {
public:
    explicit LargeAllocationsFail(std::size_t bytes) { refused_from.store(bytes); }
    ~LargeAllocationsFail() { refused_from.store(0); }
    LargeAllocationsFail(LargeAllocationsFail const&) = delete;
    LargeAllocationsFail& operator=(LargeAllocationsFail const&) = delete;
};

} // namespace

void* operator new(std::size_t size)
{
    auto const limit = refused_from.load(std::memory_order_relaxed);
    if (limit != 0 && size >= limit)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

TEST(WindowsProcessMemory, OutputThatCannotBeHeldFailsTheCaptureAlone)
{
    struct Case {
        char const* why;
        char const* out_bytes;
        char const* err_bytes;
    };
    // The child writes in turns of 64 KiB; the text that holds a stream fails once it would pass
    // 256 KiB, while the child still has most of its megabyte to write.
    Case const cases[] = {
        {"standard output, while the error stream's reader still runs", "1048576", "0"},
        {"standard error, on the reader's own thread", "0", "1048576"},
        {"both streams", "1048576", "1048576"},
    };
    auto& os = platform::real_system();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        for (bool console_tool : {false, true}) {
            std::vector<std::string> const argv{test_child(), "flood", c.out_bytes, c.err_bytes};
            {
                LargeAllocationsFail refusing(256 * 1024);
                EXPECT_THROW(console_tool ? (void)os.run_console_tool(argv) : (void)os.run_captured(argv), std::bad_alloc);
            }
            // Nothing was left behind that stops the next capture.
            auto const after = os.run_captured({test_child(), "exit", "7", "out", "err"});
            ASSERT_TRUE(after) << after.error_text();
            EXPECT_EQ(after->status.code, 7);
            EXPECT_EQ(after->out, "out");
            EXPECT_EQ(after->err, "err");
        }
    }
    auto const whole = os.run_captured({test_child(), "flood", "1048576", "1048576"});
    ASSERT_TRUE(whole) << whole.error_text();
    EXPECT_EQ(whole->out.size(), 1048576u);
    EXPECT_EQ(whole->err.size(), 1048576u);
}
