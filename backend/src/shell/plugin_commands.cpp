/*
 * Runs the shell's own plugin commands for a page. call_plugin first checks the ACL and then
 * splits "plugin:AREA|COMMAND" into an area and a command. It hands a PluginArgs reader over the
 * payload to the handler for event, opener, app or window. PluginArgs turns missing and mistyped
 * keys into the shell's error texts, and a bytes payload reads as having no keys at all. Handlers
 * answer a JSON value, or null for commands that give none. Any command a handler does not know
 * answers not_found_text.
 */
#include "shell/plugin_commands.h"

#include "app_config/app_config.h"
#include "base/unexpected.h"
#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "platform/system.h"
#include "shell/plugin_acl.h"

namespace qvlt {

namespace {

// Reads the arguments of one plugin command, with the shell's texts for missing and mistyped keys.
class PluginArgs {
public:
    // The payload is held by reference, so a PluginArgs must not outlive it; the command name is
    // copied.
    PluginArgs(std::string_view command, Payload const& payload) : m_command(command), m_payload(payload) {}

    Result<std::string> text(char const* key) const
    {
        auto const* value = find(key);
        if (!value)
            return missing(key);
        if (!value->is_string())
            return wrong_type(key, *value, "a string");
        return value->get<std::string>();
    }

    // An absent key and an explicit null both give an empty optional, so {"label":null} acts like
    // no label.
    Result<std::optional<std::string>> opt_text(char const* key) const
    {
        auto const* value = find(key);
        if (!value || value->is_null())
            return std::optional<std::string>{};
        if (!value->is_string())
            return wrong_type(key, *value, "a string");
        return std::optional<std::string>{value->get<std::string>()};
    }

    // Accepts unsigned numbers, and signed integers that are not negative, up to 0xFFFFFFFF. Both
    // -1 and 4294967296 are refused with "u32".
    Result<std::uint64_t> id(char const* key) const
    {
        auto const* value = find(key);
        if (!value)
            return missing(key);
        if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0))
            return wrong_type(key, *value, "u32");
        auto const id = value->get<std::uint64_t>();
        if (id > 0xFFFFFFFFu)
            return wrong_type(key, *value, "u32");
        return id;
    }

    Json const* find(char const* key) const
    {
        // With a bytes payload or a non-object JSON no key is ever found, so every required key
        // reads as missing.
        if (m_payload.sent_as_bytes || !m_payload.json.is_object())
            return nullptr;
        auto it = m_payload.json.find(key);
        return it == m_payload.json.end() ? nullptr : &*it;
    }

    Error missing(char const* key) const
    {
        // A bytes payload gets its own text, since the key could not have been sent at all.
        if (m_payload.sent_as_bytes)
            return fail(prefix(key) + "command " + m_command + " expected a value for key " + key +
                        " but the IPC call used a bytes payload");
        return fail(prefix(key) + "command " + m_command + " missing required key " + key);
    }

    Error wrong_type(char const* key, Json const& value, char const* wanted) const
    {
        return fail(prefix(key) + "invalid type: " + describe_unexpected(value) + ", expected " + wanted);
    }

private:
    // For key "url" and command "open_url" this gives "invalid args `url` for command `open_url`:
    // ".
    std::string prefix(char const* key) const
    {
        return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: ";
    }

    std::string m_command;
    Payload const& m_payload;
};

// The window a window command addresses: its `label` argument, or the calling window.
Result<WindowControl*> target_window(PluginContext& plugins, PluginArgs const& args, std::string_view caller)
{
    auto label = args.opt_text("label");
    if (!label)
        return std::move(label).error();
    // With no label, the command addresses the calling window.
    std::string const wanted = label->value_or(std::string(caller));
    // When find_window is unset, every lookup fails as "window not found".
    auto* window = plugins.find_window ? plugins.find_window(wanted) : nullptr;
    if (!window)
        return fail("window not found: " + wanted);
    return window;
}

Json size_json(WindowControl::Size size) { return Json{{"width", size.width}, {"height", size.height}}; }

Result<Json> window_command(PluginContext& plugins, std::string_view command, PluginArgs const& args, std::string_view caller,
                            std::string const& name)
{
    auto found = target_window(plugins, args, caller);
    if (!found)
        return std::move(found).error();
    auto& window = **found;
    // clang-format off
    if (command == "title") return Json(window.title());
    // Window commands that only read a state answer it directly; sizes become {"width","height"}
    // objects.
    if (command == "inner_size") return size_json(window.inner_size());
    if (command == "outer_size") return size_json(window.outer_size());
    if (command == "scale_factor") return Json(window.scale_factor());
    if (command == "is_visible") return Json(window.is_visible());
    if (command == "is_focused") return Json(window.is_focused());
    if (command == "is_maximized") return Json(window.is_maximized());
    if (command == "is_minimized") return Json(window.is_minimized());
    if (command == "is_fullscreen") return Json(window.is_fullscreen());
    // clang-format on
    if (command == "theme") {
        auto theme = window.theme();
        // An unknown theme answers null.
        return theme ? Json(*theme) : Json(nullptr);
    }
    if (command == "internal_toggle_maximize") {
        window.toggle_maximize();
        return Json(nullptr);
    }
    // The command name is checked only after the window lookup, so an unknown command on a missing
    // window answers "window not found".
    return fail(not_found_text(name));
}

// A target of emit_to: a window label as text, or {"kind": ..., "label": ...}.
Result<bool> targets_main(PluginArgs const& args)
{
    auto const* target = args.find("target");
    if (!target)
        return args.missing("target");
    // A string target reaches the page only when it is exactly "main".
    if (target->is_string())
        return target->get<std::string>() == "main";
    if (!target->is_object())
        return args.wrong_type("target", *target, "an event target");
    // A missing kind reads as "". Only "Any" matches without a label, so
    // {"kind":"WebviewWindow","label":"main"} matches by its label.
    auto const kind = target->value("kind", std::string());
    if (kind == "Any")
        return true;
    // A missing label, or one that is not a string, counts as "" and does not match.
    auto const label = target->contains("label") && (*target)["label"].is_string() ? (*target)["label"].get<std::string>() : "";
    return label == "main";
}

Result<Json> event_command(PluginContext& plugins, std::string_view command, PluginArgs const& args, std::string const& name)
{
    // Every event command reads "event" first, including unlisten.
    auto event = args.text("event");
    if (!event)
        return std::move(event).error();
    if (command == "listen") {
        auto handler = args.id("handler");
        if (!handler)
            return std::move(handler).error();
        auto listening = plugins.document.listen(*event, *handler);
        if (!listening)
            return std::move(listening).error();
        // listen answers the handler id it registered.
        return Json(*handler);
    }
    if (command == "unlisten") {
        auto id = args.id("eventId");
        if (!id)
            return std::move(id).error();
        // Unlistening an unknown pair still answers null.
        plugins.document.unlisten(*event, *id);
        return Json(nullptr);
    }
    // listen validates the name inside PageDocument::listen, and unlisten never does; emit and
    // emit_to are checked here.
    if (!is_valid_event_name(*event))
        return fail("invalid event name \"" + *event + "\": use letters, digits, \"-\", \"/\", \":\" and \"_\" only");
    auto const* payload = args.find("payload");
    // A missing payload is sent as null.
    Json const value = payload ? *payload : Json(nullptr);
    if (command == "emit") {
        plugins.send_event(*event, value);
        return Json(nullptr);
    }
    if (command == "emit_to") {
        auto to_main = targets_main(args);
        if (!to_main)
            return std::move(to_main).error();
        // An emit_to aimed at any other window is dropped and still answers null, since only main
        // shows the served page.
        if (*to_main)
            plugins.send_event(*event, value);
        return Json(nullptr);
    }
    return fail(not_found_text(name));
}

Result<Json> opener_command(PluginContext& plugins, std::string_view command, PluginArgs const& args, std::string const& name)
{
    if (command == "open_url") {
        auto url = args.text("url");
        if (!url)
            return std::move(url).error();
        // Checking "with" before the scope means a chosen program is refused even for an in-scope
        // URL.
        auto with = args.opt_text("with");
        if (!with)
            return std::move(with).error();
        // Naming the program to open with would let the page start any program on the machine.
        if (*with)
            return fail("opening with a chosen program is not allowed");
        if (!opener_url_in_scope(*url))
            return fail("not allowed to open url " + *url);
        auto opened = plugins.ctx.os.open_with_system(*url);
        if (!opened)
            return fail("open url failed: " + opened.error_text());
        return Json(nullptr);
    }
    if (command == "reveal_item_in_dir") {
        std::string path;
        // The first entry of a "paths" array wins and the rest are ignored; without a usable
        // array, a "path" text is required.
        if (auto const* paths = args.find("paths"); paths && paths->is_array() && !paths->empty() && (*paths)[0].is_string()) {
            path = (*paths)[0].get<std::string>();
        } else {
            auto one = args.text("path");
            if (!one)
                return std::move(one).error();
            path = *one;
        }
        // Cut from the UTF-8 text by the system's own path rules: a std::filesystem::path built from
        // narrow text reads it in the ANSI code page on Windows, and explorer.exe would be handed a
        // folder that does not exist.
        auto const style = plugins.ctx.os.path_style();
        // A relative path and a missing path both get the same refusal.
        if (!platform::is_absolute_path(path, style) || !plugins.ctx.os.path_exists(path))
            return fail("path does not exist: " + path);
        // The folder containing the item is opened, not the item itself.
        auto opened = plugins.ctx.os.open_folder(platform::parent_folder(path, style));
        if (!opened)
            return fail("reveal failed: " + opened.error_text());
        return Json(nullptr);
    }
    return fail(not_found_text(name));
}

Result<Json> app_command(PluginContext& plugins, std::string_view command, std::string const& name)
{
    auto const& config = plugins.ctx.config;
    // App commands read no arguments; they answer fields of the loaded configuration.
    if (command == "name")
        return Json(config.package.name);
    if (command == "version")
        return Json(to_text(config.package.version));
    if (command == "identifier")
        return Json(config.identifier);
    return fail(not_found_text(name));
}

} // namespace

Result<Json> call_plugin(PluginContext& plugins, std::string_view window_label, bool served_page, std::string const& name,
                         Payload const& payload)
{
    if (!plugin_call_allowed(name, window_label, served_page))
        return fail(not_allowed_text(name));
    // Only granted keys get past the ACL, and each of them has the form "plugin:AREA|COMMAND", so
    // the seven-character prefix is always there.
    std::string_view const key = std::string_view(name).substr(7); // after "plugin:"
    auto const bar = key.find('|');
    auto const area = key.substr(0, bar);
    auto const command = key.substr(bar + 1);
    PluginArgs const args(command, payload);
    if (area == "event")
        return event_command(plugins, command, args, name);
    if (area == "opener")
        return opener_command(plugins, command, args, name);
    if (area == "app")
        return app_command(plugins, command, name);
    // Window commands default to the calling window, so its label goes along.
    if (area == "window")
        return window_command(plugins, command, args, window_label, name);
    return fail(not_found_text(name));
}

} // namespace qvlt
