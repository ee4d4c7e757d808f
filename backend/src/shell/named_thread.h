#pragma once
// An operating-system thread with a chosen name and stack size, waited for at once: the shell
// builds its configuration on one (std::thread can choose neither).

#include "base/result.h"

#include <cstddef>
#include <functional>
#include <string>

namespace qvlt {

inline constexpr std::size_t config_thread_stack = 8u * 1024u * 1024u;
inline constexpr char const* config_thread_name = "qvlt-config";

enum class ThreadEnd { Returned, Failed };

// Runs `body` on a new thread named `name` (at most 15 bytes) with a stack of `stack_size` bytes and
// waits for it: Failed when the body ended with an exception. The error is the system's text when
// the thread cannot be started.
Result<ThreadEnd> run_on_named_thread(std::string const& name, std::size_t stack_size, std::function<void()> const& body);

// Names the calling (first) thread "main" on Windows. Elsewhere it does nothing: on Linux the first
// thread's name is the process's name, which ps, top and the session manager show.
void name_first_thread();

} // namespace qvlt
