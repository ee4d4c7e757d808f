/*
 * Runs each spawned task on a detached thread of its own. The single runtime is a function-local
 * static.
 */
#include "shell/async_runtime.h"

#include <thread>

namespace qvlt {

void AsyncRuntime::spawn(std::function<void()> task)
{
    std::thread(std::move(task)).detach();
}

AsyncRuntime& async_runtime()
{
    static AsyncRuntime runtime;
    return runtime;
}

} // namespace qvlt
