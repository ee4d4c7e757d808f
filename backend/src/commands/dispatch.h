#pragma once
// Runs one row of the command table for one invocation and answers it.

#include "commands/command.h"

#include <string>
#include <string_view>

namespace qvlt {

class AsyncRuntime;

// A synchronous row runs at once on the calling (UI) thread. An asynchronous row runs as a detached
// coroutine on the process's runtime, which is created only then. An asynchronous call whose worker
// thread cannot start is answered alone with "command failed to start: <the system's text>". A call
// that memory runs out for anywhere on its way (its task's start, reading its arguments, in its
// body, making its answer's text) is answered alone with out_of_memory_text(). Nothing is thrown to
// the caller. The call's arguments and its body's value are released by their owners (the Payload,
// the Reply) on every way out. `command` is a row of a table that outlives the call.
void run_command(Command const& command, Context& ctx, Invocation& invocation);
// The same on a runtime of the caller's (tests give one whose threads fail to start).
void run_command(Command const& command, Context& ctx, Invocation& invocation, AsyncRuntime& runtime);

// "Command {name} not found": the answer to a name that no row has.
std::string not_found_text(std::string_view name);

} // namespace qvlt
