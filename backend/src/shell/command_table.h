#pragma once
// The one table of the page's commands and the dispatcher that runs them.

#include "shell/args.h"
#include "shell/context.h"
#include "shell/json.h"
#include "shell/result.h"
#include "shell/task.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qvlt {

class AsyncRuntime;

enum class Run { Sync, Async };

using Body = Result<Json> (*)(Context& ctx, Args const& args);
using AsyncBody = Task<Result<Json>> (*)(Context& ctx, Args const& args);

// A synchronous body (answers before it returns) or an asynchronous one (a coroutine).
struct CommandBody {
    Body sync = nullptr;
    AsyncBody async = nullptr;
    constexpr CommandBody(Body body) : sync(body) {}
    constexpr CommandBody(AsyncBody body) : async(body) {}
};

struct Command {
    std::string_view name;
    Run run;
    ArgList args;
    CommandBody body;
};

std::span<Command const> command_table();

// Byte-exact, case-sensitive lookup; null when the name is not in the table.
Command const* find_command(std::string_view name);

// Answers one invocation exactly once. Dropping a Reply that was never answered rejects the call,
// so no promise on the page is left pending.
class Reply {
public:
    // Receives (true, JSON text of the value) or (false, error text).
    using Sink = std::function<void(bool ok, std::string const& text)>;

    Reply() = default;
    explicit Reply(Sink sink) : m_sink(std::move(sink)) {}
    Reply(Reply&& other) noexcept : m_sink(std::move(other.m_sink)) { other.m_sink = nullptr; }
    Reply& operator=(Reply&& other) noexcept;
    Reply(Reply const&) = delete;
    Reply& operator=(Reply const&) = delete;
    ~Reply();

    void resolve(Json const& value);
    void reject(std::string const& text);

private:
    Sink m_sink;
};

struct Invocation {
    std::string name;
    Payload args;
    Reply reply;
};

// Runs the command named by the invocation: synchronous rows at once on the calling (UI) thread,
// asynchronous rows as detached coroutines on the process's runtime. Returns false, leaving the
// invocation unanswered, when the name is not in the table; the caller then answers "Command {}
// not found". An asynchronous call whose work cannot start (no worker thread, no memory) is
// answered alone with "command failed to start: <the system's text>".
bool dispatch_command(Context& ctx, Invocation& invocation);
// The same on a runtime of the caller's (tests give one whose threads fail to start).
bool dispatch_command(Context& ctx, Invocation& invocation, AsyncRuntime& runtime);

std::string not_found_text(std::string_view name);

// The table as JSON, for tools that must agree with it (the page's fake bridge).
Json describe_command_table();

} // namespace qvlt
