#include "commands/dispatch.h"

#include "async/async_runtime.h"
#include "base/fault_points.h"

#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace qvlt {

namespace {

// A value or a written text.
template <class Value>
void answer(Reply& reply, Result<Value>& result)
{
    if (result)
        reply.resolve(std::move(*result));
    else
        reply.reject(std::move(result).error().text);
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

// Answers the exception being handled (call it from a catch block): out of memory with the text
// made in advance, any other with its own text. Takes no memory it might not get.
void answer_exception(Reply& reply) noexcept
{
    try {
        throw;
    } catch (std::bad_alloc const&) {
        reply.reject_out_of_memory();
    } catch (std::exception const& error) {
        reject_or_out_of_memory(reply, error.what());
    } catch (...) {
        reject_or_out_of_memory(reply, "command failed");
    }
}

// Reads the call's arguments. The page's value leaves the invocation here and is released as the
// reading ends, however it ends: the values the body needs are in the Args.
Result<Args> take_args(Command const& command, Invocation& invocation)
{
    Payload const payload = std::move(invocation.args);
    fault::pass(fault::Point::ArgumentReading);
    return read_args(command.name, command.args, payload);
}

void run_body(Command const& command, Context& ctx, Invocation& invocation)
{
    auto& reply = invocation.reply;
    try {
        auto args = take_args(command, invocation);
        if (!args)
            return reply.reject(std::move(args).error().text);
        auto result = command.body.sync(ctx, *args);
        answer(reply, result);
    } catch (...) {
        answer_exception(reply);
    }
}

// The task of one asynchronous call, on a worker of the pool. It reads the arguments when it first
// runs, then awaits the body; while the body waits for a transfer, nothing of it holds a thread.
// Nothing leaves it by an exception: whatever is thrown, from the argument reading to the answer's
// text, answers the call.
Detached run_async(Command const& command, Context& ctx, std::shared_ptr<Invocation> call)
{
    auto& reply = call->reply;
    try {
        auto args = take_args(command, *call);
        if (!args) {
            reply.reject(std::move(args).error().text);
            co_return;
        }
        // The body's frame is allocated here, so a body that cannot start lands below too.
        if (command.body.async_tree_or_text) {
            auto result = co_await command.body.async_tree_or_text(ctx, *args);
            answer(reply, result);
        } else {
            auto result = co_await command.body.async(ctx, *args);
            answer(reply, result);
        }
    } catch (...) {
        answer_exception(reply);
    }
}

void start_async(Command const& command, Context& ctx, std::shared_ptr<Invocation> const& call)
{
    try {
        // Where the task's own frame is allocated.
        fault::pass(fault::Point::TaskStart);
        run_async(command, ctx, call);
    } catch (std::bad_alloc const&) {
        call->reply.reject_out_of_memory();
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
        invocation.reply.reject_out_of_memory();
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
        if (auto posted = runtime.post([&command, &ctx, call] { start_async(command, ctx, call); }); !posted)
            call->reply.reject(std::move(posted).error().text);
    } catch (std::bad_alloc const&) {
        (call ? call->reply : invocation.reply).reject_out_of_memory();
    }
}

} // namespace qvlt
