// The thread is started through pthreads because std::thread cannot choose a stack size. A Windows
// build of the shell needs the same few lines with CreateThread and SetThreadDescription, which
// belong under platform/.
#include "shell/config_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace qvlt {

namespace {

void* config_thread_main(void* slot)
{
    auto& result = *static_cast<ConfigThreadResult*>(slot);
    try {
        result.config = context_thread_body();
    } catch (...) {
        result.config.reset();
    }
    return nullptr;
}

} // namespace

ConfigThreadResult build_config_on_thread()
{
    ConfigThreadResult result;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, config_thread_stack);
    pthread_t thread;
    int const error = pthread_create(&thread, &attributes, &config_thread_main, &result);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        result.start_error = std::strerror(error);
        return result;
    }
    pthread_setname_np(thread, config_thread_name);
    pthread_join(thread, nullptr);
    return result;
}

} // namespace qvlt
