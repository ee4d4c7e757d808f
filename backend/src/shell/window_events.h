#pragma once
// What the shell does with a window's close request and with a click on the tray icon, apart from
// the windowing toolkit that reports them.

#include "base/result.h"
#include "commands/state.h"

#include <string>

namespace qvlt {

// The label of the window that hosts the page.
inline constexpr char const* main_window_label = "main";

// One window of the shell, as the event handlers use it.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual std::string label() const = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> set_focus() = 0;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    bool close_prevented = false; // set by a listener that keeps the window open
};

// Turns a close request of `main` into a hide while close-to-tray is set and a tray icon exists to
// bring the window back. Every other event, and every other window, is left to the shell. Either
// state may be absent (not managed): the window then closes.
void handle_window_event(ShellWindow& window, WindowEvent& event, TrayState* tray_state, AppSettings* app_settings);

enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
};

// A click with any button shows `main_window` (found by its label; null when there is none) and
// gives it the focus; errors of both are dropped. Other tray events are ignored.
void handle_tray_icon_event(TrayEvent const& event, ShellWindow* main_window);

} // namespace qvlt
