/*
 * Holds the table of page commands and dispatches each invocation to its row. find_command finds a
 * name through an index that groups rows by name length. dispatch_command runs a synchronous body
 * at once, or moves the invocation into a shared_ptr and posts a task that starts the coroutine
 * run_async. Both paths read arguments with read_args and answer through the invocation's Reply,
 * whose sink fires at most once and which rejects the call if it is destroyed unanswered. An
 * exception from a body becomes a rejection carrying its what() text.
 */
#include "shell/command_table.h"

#include "shell/async_runtime.h"
#include "shell/commands.h"

#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

namespace qvlt {

namespace {

// Declaration order of each row's page arguments is the order they are read and checked in.
const Command commands[] = {
    {"save_profile",                  Run::Sync,  {text("profile"), opt_text("profile_name")}, &wireguard::save_profile},
    {"connect_tunnel",                Run::Sync,  {opt_text("profile_name")},                  &wireguard::connect_tunnel},
    {"disconnect_tunnel",             Run::Sync,  {opt_text("profile_name")},                  &wireguard::disconnect_tunnel},
    {"tunnel_status",                 Run::Sync,  {opt_text("profile_name")},                  &wireguard::tunnel_status},
    {"wireguard_dump",                Run::Sync,  {opt_text("profile_name")},                  &wireguard::wireguard_dump},
    {"wireguard_status",              Run::Sync,  {},                                          &wireguard::wireguard_status},
    {"open_profile_folder",           Run::Sync,  {},                                          &wireguard::open_profile_folder},
    {"open_external",                 Run::Sync,  {text("url")},                               &shell::open_external},
    {"notify_announcement",           Run::Sync,  {text("title"), text("body"), opt_text("level")}, &shell::notify_announcement},
    {"get_app_version",               Run::Sync,  {},                                          &shell::get_app_version},
    {"set_tray_status",               Run::Sync,  {text("status")},                            &shell::set_tray_status},
    {"set_close_to_tray",             Run::Sync,  {boolean("enabled")},                        &shell::set_close_to_tray},
    {"get_portal_url",                Run::Sync,  {},                                          &control_plane::get_portal_url},
    {"get_admin_token",               Run::Sync,  {},                                          &control_plane::get_admin_token},
    {"get_enrollment_token",          Run::Sync,  {},                                          &control_plane::get_enrollment_token},
    {"get_update_endpoints",          Run::Sync,  {},                                          &updates::get_update_endpoints},
    {"protect_secret",                Run::Sync,  {text("text")},                              &secrets::protect_secret},
    {"unprotect_secret",              Run::Sync,  {text("text")},                              &secrets::unprotect_secret},
    {"check_health",                  Run::Async, {text("base_url")},                          &control_plane::check_health},
    {"portal_login_dev",              Run::Async, {text("base_url"), text("email")},           &control_plane::portal_login_dev},
    {"portal_issue_enrollment_token", Run::Async, {text("base_url"), text("user_token")},      &control_plane::portal_issue_enrollment_token},
    {"portal_billing_portal",         Run::Async, {text("base_url"), text("user_token")},      &control_plane::portal_billing_portal},
    {"pairing_start",                 Run::Async, {text("base_url"), text("device_name"), text("device_platform")}, &control_plane::pairing_start},
    {"pairing_poll",                  Run::Async, {text("base_url"), text("device_code")},     &control_plane::pairing_poll},
    {"register_device",               Run::Async, {text("base_url"), text("enrollment_token"), text("email"), text("name"),
                                                   text("platform"), text("public_key")},      &control_plane::register_device},
    {"fetch_config",                  Run::Async, {text("base_url"), text("access_token"), opt_text("region")}, &control_plane::fetch_config},
    {"refresh_token",                 Run::Async, {text("base_url"), text("access_token")},    &control_plane::refresh_token},
    {"heartbeat_device",              Run::Async, {text("base_url"), text("access_token")},    &control_plane::heartbeat_device},
    {"fetch_edges",                   Run::Async, {text("base_url"), opt_text("admin_token")}, &control_plane::fetch_edges},
    {"fetch_edge_summary",            Run::Async, {text("base_url")},                          &control_plane::fetch_edge_summary},
    {"fetch_announcements",           Run::Async, {text("base_url")},                          &control_plane::fetch_announcements},
    {"fetch_update_integrity",        Run::Async, {text("base_url")},                          &updates::fetch_update_integrity},
    {"check_update",                  Run::Async, {},                                          &updates::check_update},
    {"install_update",                Run::Async, {},                                          &updates::install_update},
    {"generate_keys",                 Run::Async, {},                                          &wireguard::generate_keys},
};

// This must be at least the length of the longest name, "portal_issue_enrollment_token" (29
// characters), because the index has one slot list per length up to it.
constexpr std::size_t longest_name = 29;

// Rows grouped by name length, so a lookup compares only the few names of the same length.
struct LengthIndex {
    // Each length has eight slots, filled in table order, and a null slot ends that length's list.
    std::array<std::array<Command const*, 8>, longest_name + 1> rows{};

    LengthIndex()
    {
        for (auto const& command : commands) {
            // For example, "get_app_version" has 15 characters and goes into rows[15].
            auto& slot = rows[command.name.size()];
            for (auto& entry : slot)
                if (!entry) {
                    entry = &command;
                    break;
                }
        }
    }
};

LengthIndex const& length_index()
{
    // Built on the first lookup; C++ runs this initialisation once even when several threads look
    // up first.
    static const LengthIndex index;
    return index;
}

// Uses generic_category, so the text is the portable message for the errno value.
std::string start_failure(int error_number)
{
    return "command failed to start: " + std::generic_category().message(error_number);
}

// Used by run_async once the awaited body has finished; the result holds either a value or an
// error text.
void answer(Reply& reply, Result<Json> const& result)
{
    if (result)
        reply.resolve(*result);
    else
        reply.reject(result.error_text());
}

void run_body(Command const& command, Context& ctx, Invocation& invocation)
{
    // Arguments are checked before the body runs, so a bad payload rejects the call without
    // calling the body.
    auto args = read_args(command.name, command.args, invocation.args);
    if (!args) {
        invocation.reply.reject(args.error_text());
        return;
    }
    // Exceptions from the body become rejections, so none escapes to the calling thread.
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
    // The payload lives in the shared Invocation, which this coroutine's copy of call keeps alive
    // across suspensions.
    auto args = read_args(command.name, command.args, call->args);
    if (!args) {
        call->reply.reject(args.error_text());
        co_return;
    }
    // The task sits in an optional so that creating it, which allocates the body's coroutine
    // frame, is tried apart from awaiting it. A bad_alloc here is reported as a start failure,
    // while errors during the await keep their own text.
    std::optional<Task<Result<Json>>> body;
    try {
        body.emplace(command.body.async(ctx, *args));
    } catch (std::bad_alloc const&) {
        call->reply.reject(start_failure(ENOMEM));
        co_return;
    }
    try {
        // The catches below turn any exception that comes out of the await into a rejection.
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
    // Calling run_async allocates its frame, and a bad_alloc from that allocation reaches this
    // catch before any of the coroutine's code runs.
    try {
        run_async(command, ctx, call);
    } catch (std::bad_alloc const&) {
        call->reply.reject(start_failure(ENOMEM));
    }
}

char const* kind_name(ArgKind kind)
{
    switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptText: return "opt_text";
    case ArgKind::Boolean: return "boolean";
    }
    // Reached only for a value outside the three named kinds.
    return "text";
}

} // namespace

std::span<Command const> command_table() { return commands; }

Command const* find_command(std::string_view name)
{
    // Names longer than any in the table are refused before indexing, which also keeps
    // rows[name.size()] inside the array.
    if (name.size() > longest_name)
        return nullptr;
    // For example, "tunnel_status" (13 characters) is compared only with the names in rows[13].
    for (auto const* command : length_index().rows[name.size()]) {
        if (!command)
            break;
        if (command->name == name)
            return command;
    }
    return nullptr;
}

Reply& Reply::operator=(Reply&& other) noexcept
{
    // Self-assignment is skipped, because answering first would drop the object's own sink.
    if (this != &other) {
        // The sink this Reply held is answered as dropped before it is replaced, so that call is
        // not left pending.
        if (m_sink)
            m_sink(false, "command was dropped without an answer");
        m_sink = std::move(other.m_sink);
        // The source is cleared explicitly because a moved-from std::function is left in an
        // unspecified state, and the source's destructor must not answer.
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
    // std::exchange clears the sink before calling it, so a later resolve, reject or the
    // destructor does nothing.
    if (auto sink = std::exchange(m_sink, nullptr))
        sink(true, to_text(value));
}

void Reply::reject(std::string const& text)
{
    if (auto sink = std::exchange(m_sink, nullptr))
        sink(false, text);
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool dispatch_command(Context& ctx, Invocation& invocation)
{
    // Sync rows run here directly. Async rows go through the overload with the process's runtime,
    // which looks the name up again.
    auto const* command = find_command(invocation.name);
    if (!command)
        return false;
    if (command->run == Run::Sync) {
        run_body(*command, ctx, invocation);
        return true;
    }
    return dispatch_command(ctx, invocation, async_runtime());
}

bool dispatch_command(Context& ctx, Invocation& invocation, AsyncRuntime& runtime)
{
    auto const* command = find_command(invocation.name);
    if (!command)
        return false;
    if (command->run == Run::Sync) {
        run_body(*command, ctx, invocation);
        return true;
    }
    std::shared_ptr<Invocation> call;
    try {
        // Shared ownership lets the invocation outlive this call. After the move, the caller's
        // invocation no longer holds the reply.
        call = std::make_shared<Invocation>(std::move(invocation));
    } catch (std::bad_alloc const&) {
        // make_shared failed before anything was moved, so the caller's invocation still holds the
        // reply to answer.
        invocation.reply.reject(start_failure(ENOMEM));
        return true;
    }
    try {
        // The lambda holds a copy of call, so the posted task keeps the invocation alive. If
        // posting fails, its error text rejects the call.
        if (auto posted = runtime.post([command, &ctx, call] { start_async(*command, ctx, call); }); !posted)
            call->reply.reject(posted.error_text());
    } catch (std::bad_alloc const&) {
        call->reply.reject(start_failure(ENOMEM));
    }
    // True even when the call was rejected, because the name was found and the call has been
    // answered.
    return true;
}

Json describe_command_table()
{
    Json rows = Json::array();
    for (auto const& command : commands) {
        Json args = Json::array();
        for (auto const& spec : command.args) {
            // The same null-key stop as read_args, so the JSON lists exactly the arguments the
            // reader checks.
            if (!spec.key)
                break;
            args.push_back({{"key", spec.key}, {"kind", kind_name(spec.kind)}});
        }
        // For example:
        // {"name":"set_close_to_tray","run":"sync","args":[{"key":"enabled","kind":"boolean"}]}.
        rows.push_back({{"name", command.name}, {"run", command.run == Run::Sync ? "sync" : "async"}, {"args", args}});
    }
    return rows;
}

} // namespace qvlt
