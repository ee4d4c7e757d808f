/*
 * Checks how window and tray events are handled. `handle_window_event` turns a close request on
 * the window labelled "main" into a hide, and marks the event `close_prevented`. It does so only
 * when settings are managed, unbroken and have `close_to_tray` set, and when an unbroken tray icon
 * exists. `handle_tray_icon_event` answers a single click of any button by showing and then
 * focusing the main window, and it ignores every other tray event.
 */
#include "shell/window_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace qvlt;

namespace {

class RecordingWindow final : public ShellWindow {
public:
    explicit RecordingWindow(std::string label) : m_label(std::move(label)) {}
    std::string label() const override { return m_label; }
    Result<void> hide() override { return record("hide"); }
    Result<void> show() override { return record("show"); }
    Result<void> set_focus() override { return record("focus"); }

    // Names of the window calls, in the order they were made: "hide", "show" or "focus".
    std::vector<std::string> calls;
    bool failing = false;

private:
    Result<void> record(char const* what)
    {
        calls.emplace_back(what);
        if (failing)
            return fail("the window system refused");
        return {};
    }
    std::string m_label;
};

// A tray handle whose tooltip call does nothing; these tests only need a tray to exist.
class NoTooltip final : public TrayHandle {
public:
    Result<void> set_tooltip(std::string const&) override { return {}; }
};

} // namespace

TEST(WindowEvents, CloseRequestHidesMainOnlyWhileCloseToTrayIsSetAndATrayExists)
{
    struct Case {
        char const* why;
        WindowEventKind kind;
        char const* label;
        bool close_to_tray;
        bool tray;
        bool settings_broken;
        bool tray_broken;
        bool settings_managed;
        // Expects both that `close_prevented` is set and that exactly one hide was asked for.
        bool hidden;
    };
    Case const cases[] = {
        {"flag off: the window closes", WindowEventKind::CloseRequested, "main", false, true, false, false, true, false},
        {"flag on: hidden instead", WindowEventKind::CloseRequested, "main", true, true, false, false, true, true},
        {"no tray icon: nothing could bring it back, so it closes", WindowEventKind::CloseRequested, "main", true, false, false,
         false, true, false},
        {"broken tray lock counts as no tray", WindowEventKind::CloseRequested, "main", true, true, false, true, true, false},
        {"broken settings lock: closes", WindowEventKind::CloseRequested, "main", true, true, true, false, true, false},
        {"settings not managed: closes", WindowEventKind::CloseRequested, "main", true, true, false, false, false, false},
        {"another window closes normally", WindowEventKind::CloseRequested, "popup", true, true, false, false, true, false},
        {"other events are ignored", WindowEventKind::Other, "main", true, true, false, false, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        TrayState tray_state;
        if (c.tray)
            tray_state.tray = std::make_shared<NoTooltip>();
        tray_state.broken = c.tray_broken;
        AppSettings settings;
        settings.close_to_tray = c.close_to_tray;
        settings.broken = c.settings_broken;
        RecordingWindow window(c.label);
        WindowEvent event{c.kind};
        // A null settings pointer stands for settings that are not managed, which lets the window
        // close.
        handle_window_event(window, event, &tray_state, c.settings_managed ? &settings : nullptr);
        EXPECT_EQ(event.close_prevented, c.hidden);
        EXPECT_EQ(window.calls, (c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{}));
    }
}

// The close stays prevented even when the hide itself fails, so a failing window system does not
// turn a close-to-tray into a real close.
TEST(WindowEvents, AFailedHideStillKeepsTheWindowOpen)
{
    TrayState tray_state;
    tray_state.tray = std::make_shared<NoTooltip>();
    AppSettings settings;
    settings.close_to_tray = true;
    RecordingWindow window("main");
    window.failing = true;
    WindowEvent event{WindowEventKind::CloseRequested};
    handle_window_event(window, event, &tray_state, &settings);
    EXPECT_TRUE(event.close_prevented);
}

TEST(TrayEvents, AnyClickShowsThenFocusesMainAndNothingElseReacts)
{
    struct Case {
        char const* why;
        TrayEvent event;
        bool shown;
    };
    Case const cases[] = {
        {"left click", {TrayEventKind::Click, MouseButton::Left}, true},
        {"right click", {TrayEventKind::Click, MouseButton::Right}, true},
        {"middle click", {TrayEventKind::Click, MouseButton::Middle}, true},
        {"double click", {TrayEventKind::DoubleClick, MouseButton::Left}, false},
        {"pointer entering", {TrayEventKind::Enter, MouseButton::Left}, false},
        {"pointer moving", {TrayEventKind::Move, MouseButton::Left}, false},
        {"pointer leaving", {TrayEventKind::Leave, MouseButton::Left}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingWindow window("main");
        window.failing = true; // errors are dropped; focus is still asked for
        handle_tray_icon_event(c.event, &window);
        EXPECT_EQ(window.calls, (c.shown ? std::vector<std::string>{"show", "focus"} : std::vector<std::string>{}));
    }
    handle_tray_icon_event({TrayEventKind::Click, MouseButton::Left}, nullptr); // no main window: nothing
}
