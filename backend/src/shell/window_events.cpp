#include "shell/window_events.h"

namespace qvlt {

namespace {

bool has_tray_icon(TrayState* tray_state)
{
    if (!tray_state)
        return false;
    std::lock_guard guard(tray_state->lock);
    return !tray_state->broken && tray_state->tray != nullptr;
}

} // namespace

void handle_window_event(ShellWindow& window, WindowEvent& event, TrayState* tray_state, AppSettings* app_settings)
{
    if (event.kind != WindowEventKind::CloseRequested || !app_settings)
        return;
    if (window.label() != main_window_label)
        return;
    // Without a tray icon nothing could show a hidden window again: the process would live on
    // with no way back to it, so the close goes ahead.
    if (!has_tray_icon(tray_state))
        return;
    std::lock_guard guard(app_settings->lock);
    if (app_settings->broken || !app_settings->close_to_tray)
        return;
    event.close_prevented = true;
    (void)window.hide();
}

void handle_tray_icon_event(TrayEvent const& event, ShellWindow* main_window)
{
    if (event.kind != TrayEventKind::Click || !main_window)
        return;
    (void)main_window->show();
    (void)main_window->set_focus();
}

} // namespace qvlt
