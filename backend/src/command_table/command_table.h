#pragma once
// The one table of the page's commands, its lookup by name, and the dispatcher that runs a call.

#include "base/json.h"
#include "commands/command.h"

#include <span>
#include <string_view>

namespace qvlt {

class AsyncRuntime;

std::span<Command const> command_table();

// Byte-exact, case-sensitive lookup; null when the name is not in the table.
Command const* find_command(std::string_view name);

// Runs the command named by the invocation (see run_command). Returns false, leaving the invocation
// unanswered, when the name is not in the table; the caller then answers with not_found_text.
bool dispatch_command(Context& ctx, Invocation& invocation);
// The same on a runtime of the caller's (tests give one whose threads fail to start).
bool dispatch_command(Context& ctx, Invocation& invocation, AsyncRuntime& runtime);

// The table as JSON, for tools that must agree with it (the page's fake bridge).
Json describe_command_table();

} // namespace qvlt
