/*
 * Checks the shell's plugin calls from the page. plugin_call_allowed and granted_plugin_commands
 * decide by exact command name, window label and whether the shell served the page, and
 * opener_url_in_scope limits which urls may be opened. The Fixture wires a PluginContext to a fake
 * system, a PageDocument, a fake main window and a recorder of sent events, and call_plugin
 * answers each call with a value or the shell's text. PageDocument keeps the current document
 * token and its listeners, and an attach or a detach drops both.
 */
#include "app_config/app_config.h"
#include "commands/host.h"
#include "commands/state.h"
#include "shell/plugin_acl.h"
#include "shell/plugin_commands.h"
#include "support/fake_system.h"
#include "support/invoke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace qvlt;

namespace {

// A main window with fixed answers except maximized, which toggle_maximize flips, so a test can
// see that the one granted window change took effect.
class FakeWindow final : public WindowControl {
public:
    std::string title() const override { return "Quorvelt Control Center"; }
    Size inner_size() const override { return {1120, 720}; }
    Size outer_size() const override { return {1122, 750}; }
    double scale_factor() const override { return 1.5; }
    bool is_visible() const override { return true; }
    bool is_focused() const override { return false; }
    bool is_maximized() const override { return maximized; }
    bool is_minimized() const override { return false; }
    bool is_fullscreen() const override { return false; }
    std::optional<std::string> theme() const override { return "dark"; }
    void toggle_maximize() override { maximized = !maximized; }
    bool maximized = false;
};

// Members are built in declaration order. plugins comes last because it takes ctx, document and
// lambdas that reach window and sent through this; declared earlier, it would be handed members
// not yet built.
struct Fixture {
    qvlt::testing::FakeSystem os{platform::PathStyle::Posix};
    qvlt::testing::BodyContext body{os};
    Context& ctx = body.ctx;
    PageDocument document;
    FakeWindow window;
    std::vector<std::pair<std::string, Json>> sent;
    // Only the label main finds a window, so any other label is answered as not found; every sent
    // event is recorded in order with its payload.
    PluginContext plugins{ctx, document,
                          [this](std::string_view label) -> WindowControl* { return label == "main" ? &window : nullptr; },
                          [this](std::string const& event, Json const& payload) { sent.emplace_back(event, payload); }};

    // doc-1 is current from the start, since a fresh PageDocument has no current document.
    Fixture() { document.attach("doc-1"); }

    // {"ok": value} or {"err": text}, as the page would see it.
    Json call(std::string const& name, char const* args = "{}", std::string_view label = "main", bool served = true)
    {
        // args is parsed from text. label defaults to main and served to true, the case the access
        // rules grant.
        auto result = call_plugin(plugins, label, served, name, Payload{Json::parse(args)});
        return result ? Json{{"ok", *result}} : Json{{"err", result.error_text()}};
    }
};

Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
Json err(std::string text) { return Json{{"err", std::move(text)}}; }

} // namespace

// A name must match a granted key exactly: another letter case, a trailing blank or a missing
// command part are all refused, as are any label other than main and a page the shell did not
// serve.
TEST(PluginAcl, GrantsTheDefaultSetsToServedMainOnly)
{
    struct Case {
        char const* why;
        char const* name;
        char const* label;
        bool served;
        bool allowed;
    };
    Case const cases[] = {
        {"event listen, used by the page", "plugin:event|listen", "main", true, true},
        {"opener", "plugin:opener|open_url", "main", true, true},
        {"window query", "plugin:window|inner_size", "main", true, true},
        {"the one granted window change", "plugin:window|internal_toggle_maximize", "main", true, true},
        {"a menu command", "plugin:menu|set_as_windows_menu_for_nsapp", "main", true, true},
        {"the shell's version query", "plugin:app|shell_version", "main", true, true},
        {"another window label", "plugin:event|listen", "settings", true, false},
        {"a page the shell did not serve", "plugin:event|listen", "main", false, false},
        {"notification service", "plugin:notification|notify", "main", true, false},
        {"updater service", "plugin:updater|check", "main", true, false},
        {"window change", "plugin:window|set_size", "main", true, false},
        {"window close", "plugin:window|close", "main", true, false},
        {"opening a path", "plugin:opener|open_path", "main", true, false},
        {"letter case", "plugin:Event|listen", "main", true, false},
        {"trailing blank", "plugin:event|listen ", "main", true, false},
        {"no command part", "plugin:event", "main", true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(plugin_call_allowed(c.name, c.label, c.served), c.allowed);
    }
    auto const granted = granted_plugin_commands();
    EXPECT_TRUE(std::is_sorted(granted.begin(), granted.end())) << "lookup needs key order";
    std::map<std::string, int> per_area;
    // Every key starts with plugin:, which is 7 characters, so for plugin:event|listen the bar is
    // at 12 and substr(7, 5) gives event.
    for (auto key : granted)
        ++per_area[std::string(key.substr(7, key.find('|') - 7))];
    // The counts add up to 90 granted commands, so granting or dropping one changes this line.
    EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 7},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"opener", 2},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 11},
                                                    {"webview", 4},
                                                    {"window", 26}}));
}

// The scheme matches in any letter case. http and https need // after the colon, so
// http:example.test is refused, while mailto and tel are accepted as written. An empty text and a
// url with no scheme are refused.
TEST(PluginAcl, OpenerScopeIsMailTelHttpAndHttps)
{
    struct Case {
        char const* url;
        bool allowed;
    };
    Case const cases[] = {
        {"https://example.test/", true},
        {"http://example.test", true},
        {"HTTPS://example.test", true},
        {"mailto:a@example.test", true},
        {"tel:+41", true},
        {"http:example.test", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test", false},
        {"example.test", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(opener_url_in_scope(c.url), c.allowed) << c.url;
}

// Two refusal texts tell a name the access rules refuse (not allowed by ACL) from a granted one
// with no handler (not found). Argument errors name the key and the command, a url outside the
// scope or a chosen program is refused, and with set to null is accepted.
TEST(PluginCommands, AnswerWithValuesOrTheShellsTexts)
{
    Fixture f;
    // The one path the fake system reports as present, for the reveal cases.
    f.os.existing.insert("/home/u/profile.conf");
    struct Case {
        char const* why;
        char const* name;
        char const* args;
        Json want;
    };
    Case const cases[] = {
        {"identity", "plugin:app|name", "{}", ok("Quorvelt")},
        {"version", "plugin:app|version", "{}", ok("0.1.12")},
        {"identifier", "plugin:app|identifier", "{}", ok("com.quorvelt.desktop")},
        {"granted but unused", "plugin:app|shell_version", "{}", err("Command plugin:app|shell_version not found")},
        {"granted but unused area", "plugin:path|join", "{}", err("Command plugin:path|join not found")},
        {"refused", "plugin:notification|notify", "{}", err("Command plugin:notification|notify not allowed by ACL")},
        {"window title", "plugin:window|title", "{}", ok("Quorvelt Control Center")},
        {"size in physical pixels", "plugin:window|outer_size", "{}", ok(Json{{"width", 1122}, {"height", 750}})},
        {"scale", "plugin:window|scale_factor", "{}", ok(1.5)},
        {"theme", "plugin:window|theme", "{}", ok("dark")},
        {"label of main", "plugin:window|is_visible", R"({"label":"main"})", ok(true)},
        {"unknown label", "plugin:window|is_visible", R"({"label":"other"})", err("window not found: other")},
        {"label mistyped", "plugin:window|is_visible", R"({"label":5})",
         err("invalid args `label` for command `is_visible`: invalid type: integer `5`, expected a string")},
        {"url missing", "plugin:opener|open_url", "{}",
         err("invalid args `url` for command `open_url`: command open_url missing required key url")},
        {"url outside the scope", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
         err("not allowed to open url file:///etc/passwd")},
        {"a chosen program", "plugin:opener|open_url", R"({"url":"https://example.test","with":"/bin/sh"})",
         err("opening with a chosen program is not allowed")},
        {"web address", "plugin:opener|open_url", R"({"url":"https://example.test/?a&b","with":null})", ok(nullptr)},
        {"reveal an existing file", "plugin:opener|reveal_item_in_dir", R"({"path":"/home/u/profile.conf"})", ok(nullptr)},
        {"reveal a missing file", "plugin:opener|reveal_item_in_dir", R"({"paths":["/home/u/none"]})",
         err("path does not exist: /home/u/none")},
        {"reveal a relative path", "plugin:opener|reveal_item_in_dir", R"({"path":"profile.conf"})",
         err("path does not exist: profile.conf")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(f.call(c.name, c.args), c.want);
    }
    // Only the two calls that succeeded opened something, in call order: the url as given, and for
    // the revealed file its folder /home/u.
    EXPECT_EQ(f.os.opened, (std::vector<std::string>{"https://example.test/?a&b", "/home/u"}));
    EXPECT_EQ(f.call("plugin:window|internal_toggle_maximize"), ok(nullptr));
    EXPECT_TRUE(f.window.maximized);
}

// The folder handed to explorer.exe is the item's own, cut from its UTF-8 text by the Windows rules,
// whatever the user's name and wherever the roaming folder was redirected.
TEST(PluginCommands, RevealOpensTheFolderOfAWindowsPathAsWritten)
{
    struct Case {
        char const* why;
        char const* path;
        char const* folder;
    };
    // Each case expects the text before the last backslash, except that a drive root keeps its
    // backslash (D:\q.conf gives D:\) while a share gets none at the end.
    Case const cases[] = {
        {"a name in code page 1252", "C:\\Users\\Zo\xC3\xAB\\AppData\\f.conf", "C:\\Users\\Zo\xC3\xAB\\AppData"},
        {"a name outside it", "C:\\Users\\\xE5\xBC\xA0\xE4\xBC\x9F\\q.conf", "C:\\Users\\\xE5\xBC\xA0\xE4\xBC\x9F"},
        {"a redirected folder with a comma", "D:\\Data,Private\\wireguard\\q.conf", "D:\\Data,Private\\wireguard"},
        {"a file in a drive's root", "D:\\q.conf", "D:\\"},
        {"a share", "\\\\server\\home\\q.conf", "\\\\server\\home"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Fixture f;
        f.os.style = platform::PathStyle::Windows;
        f.os.existing.insert(c.path);
        // The args are built with dump so the backslashes are escaped as JSON needs.
        EXPECT_EQ(f.call("plugin:opener|reveal_item_in_dir", Json{{"path", c.path}}.dump().c_str()), ok(nullptr));
        EXPECT_EQ(f.os.opened, std::vector<std::string>{c.folder});
    }
    // A drive-relative path that is not registered as existing is answered as missing and opens
    // nothing.
    Fixture f;
    f.os.style = platform::PathStyle::Windows;
    EXPECT_EQ(f.call("plugin:opener|reveal_item_in_dir", R"({"path":"C:q.conf"})"), err("path does not exist: C:q.conf"))
        << "relative to the current folder of drive C";
    EXPECT_TRUE(f.os.opened.empty());
}

// listen echoes the handler id, whether the target is Any or absent. Event names are limited to a
// small set of characters, and handler ids must fit u32, so -1 is refused.
TEST(PluginCommands, EventsReachListenersOfTheCurrentDocumentOnly)
{
    Fixture f;
    EXPECT_EQ(f.call("plugin:event|listen", R"({"event":"update-state","target":{"kind":"Any"},"handler":7})"), ok(7));
    EXPECT_EQ(f.call("plugin:event|listen", R"({"event":"update-state","handler":8})"), ok(8));
    EXPECT_EQ(f.call("plugin:event|listen", R"({"event":"update progress","handler":9})"),
              err("invalid event name \"update progress\": use letters, digits, \"-\", \"/\", \":\" and \"_\" only"));
    EXPECT_EQ(f.call("plugin:event|listen", R"({"event":"x","handler":-1})"),
              err("invalid args `handler` for command `listen`: invalid type: integer `-1`, expected u32"));
    // Both listeners are there, in the order they were added; the refused calls added none.
    EXPECT_EQ(f.document.listeners_of("update-state"), (std::vector<std::uint64_t>{7, 8}));

    // unlisten takes the handler id as eventId and removes only that listener.
    EXPECT_EQ(f.call("plugin:event|unlisten", R"({"event":"update-state","eventId":7})"), ok(nullptr));
    EXPECT_EQ(f.document.listeners_of("update-state"), (std::vector<std::uint64_t>{8}));

    // Three of the four emits reach sent: the plain emit, emit_to the label main, and emit_to a
    // WebviewWindow target labelled main; the one to other delivers nothing.
    EXPECT_EQ(f.call("plugin:event|emit", R"({"event":"update-state","payload":{"state":"downloading"}})"), ok(nullptr));
    EXPECT_EQ(f.call("plugin:event|emit_to", R"({"target":"main","event":"a","payload":1})"), ok(nullptr));
    EXPECT_EQ(f.call("plugin:event|emit_to", R"({"target":{"kind":"WebviewWindow","label":"main"},"event":"b"})"), ok(nullptr));
    EXPECT_EQ(f.call("plugin:event|emit_to", R"({"target":"other","event":"c","payload":1})"), ok(nullptr));
    ASSERT_EQ(f.sent.size(), 3u) << "emit_to another target delivers nothing";
    EXPECT_EQ(f.sent[0], (std::pair<std::string, Json>{"update-state", Json{{"state", "downloading"}}}));
    // An emit without a payload is sent with a null payload.
    EXPECT_EQ(f.sent[2], (std::pair<std::string, Json>{"b", Json(nullptr)}));

    // A reload brings a new document: the old token no longer counts, nor do its listeners.
    EXPECT_TRUE(f.document.is_current("doc-1"));
    // Attaching a new token replaces the old one and drops every listener of the old document.
    f.document.attach("doc-2");
    EXPECT_FALSE(f.document.is_current("doc-1"));
    EXPECT_TRUE(f.document.is_current("doc-2"));
    EXPECT_TRUE(f.document.listeners_of("update-state").empty());
    // A document that was never attached treats even the empty token as not current.
    PageDocument none;
    EXPECT_FALSE(none.is_current("")) << "before any document connected, nothing is current";

    // A renderer that ended takes its document along before any other connects: the answers of
    // its calls still under way then find no current document, and its listeners are gone.
    EXPECT_EQ(f.call("plugin:event|listen", R"({"event":"update-state","handler":10})"), ok(10));
    // After detach no document is current, not even for the empty token, and the listener added
    // since doc-2 is gone.
    f.document.detach();
    EXPECT_FALSE(f.document.is_current("doc-2"));
    EXPECT_FALSE(f.document.is_current(""));
    EXPECT_TRUE(f.document.listeners_of("update-state").empty());
    f.document.attach("doc-3");
    EXPECT_TRUE(f.document.is_current("doc-3"));
}
