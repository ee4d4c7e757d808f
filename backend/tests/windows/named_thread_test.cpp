// The start-up threads of the Windows program.
#include "windows/support/windows_test_support.h"

#include "platform/thread_description_windows.h"
#include "shell/named_thread.h"

#include <stdexcept>

using namespace qvlt;

namespace {

// Reads the calling thread's description; GetThreadDescription hands back a buffer that the caller
// frees with LocalFree, and "(none)" stands in for a failed call or a null buffer so a failed
// comparison still prints a readable value.
std::wstring own_thread_name()
{
    PWSTR name = nullptr;
    if (FAILED(GetThreadDescription(GetCurrentThread(), &name)) || !name)
        return L"(none)";
    // The text is copied out before LocalFree releases the system's buffer.
    std::wstring const copy = name;
    LocalFree(name);
    return copy;
}

} // namespace

TEST(WindowsNamedThread, ConfigurationThreadHasItsNameAndAnEightMebibyteStack)
{
    std::wstring name;
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    auto const ended = run_on_named_thread(config_thread_name, config_thread_stack, [&] {
        name = own_thread_name();
        // GetCurrentThreadStackLimits gives the lowest and highest addresses of the stack of the
        // thread it runs on, so high minus low is that stack's reservation.
        GetCurrentThreadStackLimits(&low, &high);
    });
    ASSERT_TRUE(ended) << ended.error_text();
    EXPECT_EQ(*ended, ThreadEnd::Returned);
    EXPECT_EQ(qvlt::testing::utf8(name), config_thread_name);
    // The whole reservation, not the executable's 1 MiB default.
    EXPECT_EQ(high - low, config_thread_stack);
}

TEST(WindowsNamedThread, AnExceptionInTheBodyIsAFailedEnd)
{
    // A throwing body does not carry its exception out of the call: the result still holds a
    // value, and that value is ThreadEnd::Failed.
    auto const ended = run_on_named_thread("qvlt-failing", 64 * 1024, [] { throw std::runtime_error("broken"); });
    ASSERT_TRUE(ended) << ended.error_text();
    EXPECT_EQ(*ended, ThreadEnd::Failed);
}

TEST(WindowsNamedThread, FirstThreadIsNamedMain)
{
    name_first_thread();
    EXPECT_EQ(qvlt::testing::utf8(own_thread_name()), "main");
}
