#pragma once
// Calling the page's commands from a test: a command context to call them in, dispatch through the
// real table with the answer the page would get, and a row's body run directly for its typed value.

#include "app_config/app_config.h"
#include "async/async_runtime.h"
#include "async/task.h"
#include "base/json.h"
#include "command_table/command_table.h"
#include "commands/args.h"
#include "commands/command.h"
#include "commands/context.h"
#include "commands/state.h"
#include "platform/system.h"
#include "support/hosts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qvlt::testing {

// A command context around a System, with the built-in configuration (identifier
// com.quorvelt.desktop).
template <class HostType = NullHost>
struct BasicBodyContext {
    explicit BasicBodyContext(platform::System& os) : ctx{config, host, tray_state, app_settings, os} {}

    AppConfig config = build_generated_context();
    HostType host;
    TrayState tray_state;
    AppSettings app_settings;
    Context ctx;
};
using BodyContext = BasicBodyContext<>;

// What a command answered: the JSON text of its value, or its error text.
struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(Answer const&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, Answer const& answer)
{
    return out << (answer.ok ? "ok " : "err ") << answer.text;
}

inline Answer ok(std::string text) { return {true, std::move(text)}; }
inline Answer err(std::string text) { return {false, std::move(text)}; }

namespace detail {

// Dispatches with `dispatch` and waits for the one answer. The promise outlives a late answer.
template <class Dispatch>
Answer wait_for_answer(std::string const& name, Json const& args, Dispatch dispatch)
{
    auto answered = std::make_shared<std::promise<Answer>>();
    auto answer = answered->get_future();
    Invocation invocation{name, Payload{args}, Reply([answered](Reply::Answer& given) {
                              answered->set_value({given.ok(), std::string(given.text())});
                          })};
    if (!dispatch(invocation))
        return err("<not in table>");
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        return err("<no answer>");
    return answer.get();
}

} // namespace detail

// Dispatches through the command table and waits for the one answer.
inline Answer invoke(Context& ctx, std::string const& name, Json const& args = Json::object())
{
    return detail::wait_for_answer(name, args, [&](Invocation& invocation) { return dispatch_command(ctx, invocation); });
}

// The same on a runtime of the test's own.
inline Answer invoke(Context& ctx, std::string const& name, Json const& args, AsyncRuntime& runtime)
{
    return detail::wait_for_answer(name, args,
                                   [&](Invocation& invocation) { return dispatch_command(ctx, invocation, runtime); });
}

// A body's value as a tree, whichever kind it answered: a written text is read back.
inline Result<Json> value_of(Result<BodyValue> result)
{
    if (!result)
        return std::move(result).error();
    if (auto* written = std::get_if<JsonText>(&*result))
        return Json::parse(written->text);
    return std::get<Json>(std::move(*result));
}

// Runs a command's body through the real table row, its arguments read as the shell reads them.
// The answer is the value (a written text read back as one) or the error text.
inline Result<Json> call(Context& ctx, std::string_view name, std::string const& args_json = "{}")
{
    auto const* row = find_command(name);
    EXPECT_NE(row, nullptr) << name;
    if (!row)
        return fail("no such command");
    auto args = read_args(name, row->args, Payload{Json::parse(args_json)});
    if (!args)
        return std::move(args).error();
    if (row->body.sync)
        return row->body.sync(ctx, *args);
    if (row->body.async_tree_or_text)
        return value_of(block_on(row->body.async_tree_or_text(ctx, *args)));
    return block_on(row->body.async(ctx, *args));
}

// The error text of a failed call, or "<ok: VALUE>" so that a wrong success reads clearly.
inline std::string error_of(Result<Json> const& result)
{
    return result ? "<ok: " + to_text(*result) + ">" : result.error_text();
}

// A JSON text from an object literal, keys in the written order.
inline Json args(std::initializer_list<std::pair<char const*, Json>> members)
{
    Json object = Json::object();
    for (auto const& [key, value] : members)
        object[key] = value;
    return object;
}

inline bool starts_with(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace qvlt::testing
