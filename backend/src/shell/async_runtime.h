#pragma once
// The runtime of the asynchronous commands: every task gets a thread of its own, so a slow or hung
// call never delays another and nothing caps how many are in flight. Created on first use.

#include <functional>

namespace qvlt {

class AsyncRuntime {
public:
    void spawn(std::function<void()> task);
};

// The process's runtime, created by the first call.
AsyncRuntime& async_runtime();

} // namespace qvlt
