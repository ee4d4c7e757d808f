#include "commands/dispatch.h"

#include "async/async_runtime.h"
#include "base/fault_points.h"
#include "commands/json_release.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

namespace qvlt {

namespace {

// Made before main runs, as the out-of-memory text: the answer of a call whose work could not be
// set going needs no memory.
std::string const start_out_of_memory = "command failed to start: " + std::generic_category().message(ENOMEM);

void answer(Reply& reply, Result<Json> const& result)
{
    if (result)
        reply.resolve(*result);
    else
        reply.reject(result.error_text());
}

// For the handlers of exceptions other than std::bad_alloc: their text is copied, which may be
// the allocation that fails.
void reject_or_out_of_memory(Reply& reply, char const* text) noexcept
{
    try {
        reply.reject(text);
    } catch (std::bad_alloc const&) {
        reply.reject_out_of_memory();
    }
}

// Answers `result`, then lets it go without allocating.
void answer_and_release(Reply& reply, Result<Json>& result)
{
    answer(reply, result);
    if (result)
        release_json(*result);
}

void run_body(Command const& command, Context& ctx, Invocation& invocation)
{
    auto& reply = invocation.reply;
    auto& payload = invocation.args.json;
    try {
        fault::pass(fault::Point::ArgumentReading);
        auto args = read_args(command.name, command.args, invocation.args);
        release_json(payload); // read: the values are in `args`
        if (!args)
            return reply.reject(args.error_text());
        auto result = command.body.sync(ctx, *args);
        answer_and_release(reply, result);
    } catch (std::bad_alloc const&) {
        release_json(payload);
        reply.reject_out_of_memory();
    } catch (std::exception const& error) {
        release_json(payload);
        reject_or_out_of_memory(reply, error.what());
    } catch (...) {
        release_json(payload);
        reject_or_out_of_memory(reply, "command failed");
    }
}

// The task of one asynchronous call, on a worker of the pool. It reads the arguments when it first
// runs, then awaits the body; while the body waits for a transfer, nothing of it holds a thread.
// Nothing leaves it by an exception: whatever is thrown, from the argument reading to the answer's
// text, answers the call, and the handlers take no memory they might not get.
Detached run_async(Command const& command, Context& ctx, std::shared_ptr<Invocation> call)
{
    auto& reply = call->reply;
    auto& payload = call->args.json;
    try {
        fault::pass(fault::Point::ArgumentReading);
        auto args = read_args(command.name, command.args, call->args);
        release_json(payload); // read: the values are in `args`
        if (!args) {
            reply.reject(args.error_text());
            co_return;
        }
        // The body's frame is allocated here, so a body that cannot start lands below too.
        auto result = co_await command.body.async(ctx, *args);
        answer_and_release(reply, result);
    } catch (std::bad_alloc const&) {
        release_json(payload);
        reply.reject_out_of_memory();
    } catch (std::exception const& error) {
        release_json(payload);
        reject_or_out_of_memory(reply, error.what());
    } catch (...) {
        release_json(payload);
        reject_or_out_of_memory(reply, "command failed");
    }
}

void start_async(Command const& command, Context& ctx, std::shared_ptr<Invocation> const& call)
{
    try {
        run_async(command, ctx, call);
    } catch (std::bad_alloc const&) {
        // The task's own frame could not be allocated.
        release_json(call->args.json);
        call->reply.reject_with_constant(start_out_of_memory);
    }
}

} // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_command(Command const& command, Context& ctx, Invocation& invocation)
{
    if (command.run == Run::Sync) {
        run_body(command, ctx, invocation);
        return;
    }
    AsyncRuntime* runtime = nullptr;
    try {
        runtime = &async_runtime();
    } catch (std::bad_alloc const&) {
        release_json(invocation.args.json);
        invocation.reply.reject_with_constant(start_out_of_memory);
        return;
    }
    run_command(command, ctx, invocation, *runtime);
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
        release_json(invocation.args.json);
        invocation.reply.reject_with_constant(start_out_of_memory);
        return;
    }
    try {
        if (auto posted = runtime.post([&command, &ctx, call] { start_async(command, ctx, call); }); !posted) {
            release_json(call->args.json);
            call->reply.reject(posted.error_text());
        }
    } catch (std::bad_alloc const&) {
        release_json(call->args.json);
        call->reply.reject_with_constant(start_out_of_memory);
    }
}

} // namespace qvlt
