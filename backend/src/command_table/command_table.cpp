/*
 * Holds the table of page commands, each row a name, how it runs, its argument specs in reading
 * order and its body, and finds a row by name for the dispatcher. Checks at compile time confirm
 * that each row's Run matches its body and that every name is found. Lookups go through an index
 * that buckets rows by name length into fixed slots sized from the table itself. Both
 * dispatch_command forms look a name up and hand the row to run_command, one of them with the
 * async runtime; describe_command_table lists the rows as JSON.
 */
#include "command_table/command_table.h"

#include "commands/dispatch.h"
#include "control_plane/commands.h"
#include "local_commands/commands.h"
#include "secrets/commands.h"
#include "updates/commands.h"
#include "wireguard/commands.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qvlt {

namespace {

// clang-format off
// Declaration order of each row's page arguments is the order they are read and checked in.
constexpr Command commands[] = {
    {"save_profile",                  Run::Sync,  {text("profile"), opt_text("profile_name")}, &wireguard::save_profile},
    {"connect_tunnel",                Run::Sync,  {opt_text("profile_name")},                  &wireguard::connect_tunnel},
    {"disconnect_tunnel",             Run::Sync,  {opt_text("profile_name")},                  &wireguard::disconnect_tunnel},
    {"tunnel_status",                 Run::Sync,  {opt_text("profile_name")},                  &wireguard::tunnel_status},
    {"wireguard_dump",                Run::Sync,  {opt_text("profile_name")},                  &wireguard::wireguard_dump},
    {"wireguard_status",              Run::Sync,  {},                                          &wireguard::wireguard_status},
    {"open_profile_folder",           Run::Sync,  {},                                          &wireguard::open_profile_folder},
    {"open_external",                 Run::Sync,  {text("url")},                               &local_commands::open_external},
    {"notify_announcement",           Run::Sync,  {text("title"), text("body"), opt_text("level")}, &local_commands::notify_announcement},
    {"get_app_version",               Run::Sync,  {},                                          &local_commands::get_app_version},
    {"set_tray_status",               Run::Sync,  {text("status")},                            &local_commands::set_tray_status},
    {"set_close_to_tray",             Run::Sync,  {boolean("enabled")},                        &local_commands::set_close_to_tray},
    {"get_portal_url",                Run::Sync,  {},                                          &control_plane::get_portal_url},
    {"get_control_plane_url",         Run::Sync,  {},                                          &control_plane::get_control_plane_url},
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
// clang-format on

// A row's Run says how the dispatcher calls its body: a synchronous body through `sync`, any other
// through the coroutine. A row whose Run and body disagree would call a body that is not there.
constexpr bool runs_as_its_body(Command const& command) { return (command.run == Run::Sync) == command.body.synchronous; }

// Evaluated while compiling, so a mismatched row stops the build instead of failing when it is
// called.
static_assert(std::ranges::all_of(commands, runs_as_its_body),
              "a row's Run disagrees with its body: Run::Sync takes a Result<Json> body, Run::Async a Task");

// The lookup selects by length first, so a call compares only the few names of its own length.
// Its sizes come from the table itself: a longer name or a crowded length grows them.
constexpr std::size_t longest_name = std::ranges::max(commands, {}, [](Command const& c) { return c.name.size(); }).name.size();

// Counts rows per name length in an array indexed by length, then keeps the largest count: if
// three names had 13 letters and no length had more, each bucket would get three slots.
constexpr std::size_t most_names_of_one_length = [] {
    std::array<std::size_t, longest_name + 1> count{};
    for (auto const& command : commands)
        ++count[command.name.size()];
    return std::ranges::max(count);
}();

// Buckets row pointers by name length. Each bucket fills from its front, so the first null pointer
// ends its used part, and a bucket filled to its full size has no null at all.
struct LengthIndex {
    std::array<std::array<Command const*, most_names_of_one_length>, longest_name + 1> rows{};

    constexpr LengthIndex()
    {
        for (auto const& command : commands) {
            // The first free slot of this length's bucket takes the row; the sizing above leaves
            // one free for every row in the table.
            auto& slot = rows[command.name.size()];
            *std::ranges::find(slot, nullptr) = &command;
        }
    }

    // A name longer than any row is refused before indexing, because rows has only longest_name +
    // 1 buckets. Otherwise only the rows of that length are compared, byte for byte, stopping at
    // the first empty slot.
    constexpr Command const* find(std::string_view name) const
    {
        if (name.size() > longest_name)
            return nullptr;
        for (auto const* command : rows[name.size()]) {
            if (!command)
                break;
            if (command->name == name)
                return command;
        }
        return nullptr;
    }
};

// Built at compile time, so a lookup at run time reads a fixed table and allocates nothing.
constexpr LengthIndex length_index;

// Every row is found under its own name, so the index has room for the longest name and for the
// most names of one length, and no two rows share a name.
static_assert(std::ranges::all_of(commands, [](Command const& c) { return length_index.find(c.name) == &c; }),
              "a command name is missing from the lookup, or two rows share a name");

// Names an argument kind for describe_command_table; the return after the switch covers a value
// outside the three enumerators.
char const* kind_name(ArgKind kind)
{
    switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptText: return "opt_text";
    case ArgKind::Boolean: return "boolean";
    }
    return "text";
}

} // namespace

std::span<Command const> command_table() { return commands; }

// Null for an unknown name, the empty one included: no row has an empty name, so bucket zero holds
// nothing.
Command const* find_command(std::string_view name) { return length_index.find(name); }

// Returns false, with nothing run, when no row has the name, so the caller decides what an unknown
// name means; otherwise the row goes to run_command and the result is true.
bool dispatch_command(Context& ctx, Invocation& invocation)
{
    auto const* command = find_command(invocation.name);
    if (!command)
        return false;
    run_command(*command, ctx, invocation);
    return true;
}

// The same lookup, handing run_command the runtime as well; the result means the same as in the
// form above.
bool dispatch_command(Context& ctx, Invocation& invocation, AsyncRuntime& runtime)
{
    auto const* command = find_command(invocation.name);
    if (!command)
        return false;
    run_command(*command, ctx, invocation, runtime);
    return true;
}

Json describe_command_table()
{
    Json rows = Json::array();
    for (auto const& command : commands) {
        Json args = Json::array();
        // A row's spec array ends at the first spec without a key, so a row with fewer arguments
        // than the array holds lists only those it has.
        for (auto const& spec : command.args) {
            if (!spec.key)
                break;
            args.push_back({{"key", spec.key}, {"kind", kind_name(spec.kind)}});
        }
        // Each row becomes name, run and args in that order, which the ordered JSON type keeps;
        // check_health gives
        // {"name":"check_health","run":"async","args":[{"key":"base_url","kind":"text"}]}.
        rows.push_back({{"name", command.name}, {"run", command.run == Run::Sync ? "sync" : "async"}, {"args", args}});
    }
    return rows;
}

} // namespace qvlt
