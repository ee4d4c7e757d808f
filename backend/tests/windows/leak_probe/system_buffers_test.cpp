// The buffers that the system allocates for a call (FormatMessageW's, SHGetKnownFolderPath's) are
// freed when the conversion after the call runs out of memory. A program of its own: it replaces
// the global operator new so that the Nth allocation after a call starts throws, and it counts the
// busy blocks of the process heap with HeapWalk. LocalAlloc and CoTaskMemAlloc allocate there,
// while msvcrt's malloc, which the operator new here calls, has a heap of its own.
#include "platform/files.h"
#include "platform/system.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// 0: no allocation fails; N: the Nth allocation from now on this thread throws.
thread_local int allocations_until_failure = 0;
thread_local int allocations_counted = 0;

} // namespace

void* operator new(std::size_t size)
{
    ++allocations_counted;
    if (allocations_until_failure > 0 && --allocations_until_failure == 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

std::size_t busy_blocks()
{
    HANDLE const heap = GetProcessHeap();
    std::size_t busy = 0;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            ++busy;
    HeapUnlock(heap);
    return busy;
}

// The allocations a whole call makes.
int allocations_of(std::function<void()> const& call)
{
    allocations_counted = 0;
    call();
    return allocations_counted;
}

// Whether the call threw std::bad_alloc at its Nth allocation.
bool fails_at(int allocation, std::function<void()> const& call)
{
    allocations_until_failure = allocation;
    bool failed = false;
    try {
        call();
    } catch (std::bad_alloc const&) {
        failed = true;
    }
    allocations_until_failure = 0;
    return failed;
}

std::string own_path()
{
    wchar_t path[MAX_PATH + 1];
    DWORD const length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    std::string utf8(std::size_t(length) * 3, '\0');
    utf8.resize(std::size_t(WideCharToMultiByte(CP_UTF8, 0, path, int(length), utf8.data(), int(utf8.size()), nullptr, nullptr)));
    return utf8;
}

} // namespace

TEST(WindowsSystemBuffers, AConversionThatRunsOutOfMemoryLeavesNoBuffer)
{
    using namespace qvlt;
    auto const existing = own_path();
    struct Case {
        char const* why;
        std::function<void()> call;
    };
    Case const cases[] = {
        {"error_text of the system layer (FormatMessageW)", [] { (void)platform::real_system().not_found_text(); }},
        {"error_text of the file calls (FormatMessageW)", [&] { (void)platform::ExclusiveFile::create(existing); }},
        {"app_data_dir (SHGetKnownFolderPath)", [] { (void)platform::real_system().app_data_dir("Quorvelt"); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The first call sets up what the system keeps for later calls (its message table, the
        // known folders).
        int const allocations = allocations_of(c.call);
        ASSERT_GT(allocations, 0);
        for (int allocation = 1; allocation <= allocations; ++allocation) {
            SCOPED_TRACE("allocation " + std::to_string(allocation) + " of " + std::to_string(allocations));
            ASSERT_TRUE(fails_at(allocation, c.call));
            auto const before = static_cast<long long>(busy_blocks());
            int failed = 0;
            for (int i = 0; i < 200; ++i)
                failed += fails_at(allocation, c.call) ? 1 : 0;
            auto const left = static_cast<long long>(busy_blocks()) - before;
            EXPECT_EQ(failed, 200);
            EXPECT_EQ(left, 0) << "blocks left by 200 failing calls";
        }
    }
}
