// Windows threads: _beginthreadex (not CreateThread) so the C runtime's per-thread state is set up
// for the body, and SetThreadDescription for the name that debuggers and crash reports show.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <process.h>

#include "platform/thread_description_windows.h"
#include "shell/named_thread.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace qvlt {

namespace {

struct Start {
    std::function<void()> const* body;
    std::wstring name;
    ThreadEnd end = ThreadEnd::Returned;
};

std::wstring widen(std::string const& text)
{
    if (text.empty())
        return {};
    int const size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

unsigned __stdcall thread_main(void* argument)
{
    auto& start = *static_cast<Start*>(argument);
    // Named from inside, so the name is in place before the body runs.
    SetThreadDescription(GetCurrentThread(), start.name.c_str());
    try {
        (*start.body)();
    } catch (...) {
        start.end = ThreadEnd::Failed;
    }
    return 0;
}

} // namespace

Result<ThreadEnd> run_on_named_thread(std::string const& name, std::size_t stack_size, std::function<void()> const& body)
{
    Start start{&body, widen(name.substr(0, 15))};
    // With the reservation flag the size is the stack's reservation: address space, committed page
    // by page as the stack grows. Without it the size is what is committed when the thread starts,
    // and the reservation grows to hold it: the whole 8 MiB would be charged to the system's commit
    // limit up front.
    auto const started = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), &thread_main, &start,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (started == 0) {
        int const error = errno;
        DWORD const system_error = GetLastError();
        return fail(std::string(std::strerror(error)) + " (os error " + std::to_string(system_error) + ")");
    }
    auto const thread = reinterpret_cast<HANDLE>(started);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return start.end;
}

void name_first_thread() { SetThreadDescription(GetCurrentThread(), L"main"); }

} // namespace qvlt
