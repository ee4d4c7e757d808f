// pthreads. Windows has named_thread_windows.cpp.
#include "shell/named_thread.h"

#include <pthread.h>

#include <cstring>

namespace qvlt {

namespace {

// Lives on the caller's stack. It stays valid only because run_on_named_thread joins the thread
// before returning.
struct Start {
    std::function<void()> const* body;
    std::string name;
    ThreadEnd end = ThreadEnd::Returned;
};

void* thread_main(void* argument)
{
    auto& start = *static_cast<Start*>(argument);
    // Named from inside, so the name is in place before the body runs.
    pthread_setname_np(pthread_self(), start.name.c_str());
    try {
        (*start.body)();
    } catch (...) {
        start.end = ThreadEnd::Failed;
    }
    return nullptr;
}

} // namespace

Result<ThreadEnd> run_on_named_thread(std::string const& name, std::size_t stack_size, std::function<void()> const& body)
{
    // Linux thread names hold 15 bytes plus the terminator, and a longer name makes
    // pthread_setname_np fail.
    Start start{&body, name.substr(0, 15)};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A stack size the system rejects skips creation, and its error text is returned.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, &thread_main, &start);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return fail(std::strerror(error));
    pthread_join(thread, nullptr);
    return start.end;
}

// Does nothing on this platform.
void name_first_thread() {}

} // namespace qvlt
