#include "commands/dispatch.h"

#include "async/async_runtime.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

namespace qvlt {

namespace {

std::string start_failure(int error_number)
{
    return "command failed to start: " + std::generic_category().message(error_number);
}

void answer(Reply& reply, Result<Json> const& result)
{
    if (result)
        reply.resolve(*result);
    else
        reply.reject(result.error_text());
}

void run_body(Command const& command, Context& ctx, Invocation& invocation)
{
    auto args = read_args(command.name, command.args, invocation.args);
    if (!args) {
        invocation.reply.reject(args.error_text());
        return;
    }
    try {
        auto result = command.body.sync(ctx, *args);
        if (result)
            invocation.reply.resolve(*result);
        else
            invocation.reply.reject(result.error_text());
    } catch (std::exception const& error) {
        invocation.reply.reject(error.what());
    } catch (...) {
        invocation.reply.reject("command failed");
    }
}

// The task of one asynchronous call, on a worker of the pool. It reads the arguments when it first
// runs, then awaits the body; while the body waits for a transfer, nothing of it holds a thread.
Detached run_async(Command const& command, Context& ctx, std::shared_ptr<Invocation> call)
{
    auto args = read_args(command.name, command.args, call->args);
    if (!args) {
        call->reply.reject(args.error_text());
        co_return;
    }
    std::optional<Task<Result<Json>>> body;
    try {
        body.emplace(command.body.async(ctx, *args));
    } catch (std::bad_alloc const&) {
        call->reply.reject(start_failure(ENOMEM));
        co_return;
    }
    try {
        auto result = co_await std::move(*body);
        answer(call->reply, result);
    } catch (std::exception const& error) {
        call->reply.reject(error.what());
    } catch (...) {
        call->reply.reject("command failed");
    }
}

void start_async(Command const& command, Context& ctx, std::shared_ptr<Invocation> const& call)
{
    try {
        run_async(command, ctx, call);
    } catch (std::bad_alloc const&) {
        call->reply.reject(start_failure(ENOMEM));
    }
}

} // namespace

Reply& Reply::operator=(Reply&& other) noexcept
{
    if (this != &other) {
        if (m_sink)
            m_sink(false, "command was dropped without an answer");
        m_sink = std::move(other.m_sink);
        other.m_sink = nullptr;
    }
    return *this;
}

Reply::~Reply()
{
    if (m_sink)
        m_sink(false, "command was dropped without an answer");
}

void Reply::resolve(Json const& value)
{
    if (auto sink = std::exchange(m_sink, nullptr)) {
        if (auto const* written = written_text(value))
            sink(true, *written);
        else
            sink(true, to_text(value));
    }
}

void Reply::reject(std::string const& text)
{
    if (auto sink = std::exchange(m_sink, nullptr))
        sink(false, text);
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_command(Command const& command, Context& ctx, Invocation& invocation)
{
    if (command.run == Run::Sync)
        run_body(command, ctx, invocation);
    else
        run_command(command, ctx, invocation, async_runtime());
}

void run_command(Command const& command, Context& ctx, Invocation& invocation, AsyncRuntime& runtime)
{
    if (command.run == Run::Sync) {
        run_body(command, ctx, invocation);
        return;
    }
    std::shared_ptr<Invocation> call;
    try {
        call = std::make_shared<Invocation>(std::move(invocation));
    } catch (std::bad_alloc const&) {
        invocation.reply.reject(start_failure(ENOMEM));
        return;
    }
    try {
        if (auto posted = runtime.post([&command, &ctx, call] { start_async(command, ctx, call); }); !posted)
            call->reply.reject(posted.error_text());
    } catch (std::bad_alloc const&) {
        call->reply.reject(start_failure(ENOMEM));
    }
}

} // namespace qvlt
