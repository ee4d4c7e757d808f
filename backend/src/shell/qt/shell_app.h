#pragma once
// The application shell of the Qt program: the pieces that `run` registers (managed state, hooks,
// services, the command handler) and, once built, the window, the web profile and the bridge.

#include "app_config/app_config.h"
#include "command_table/command_table.h"
#include "commands/context.h"
#include "commands/state.h"
#include "shell/page_document.h"
#include "shell/plugin_commands.h"
#include "shell/window_events.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWebEngineProfile;

namespace qvlt {

class Bridge;
class MainWindow;
class QtHost;
struct ShellApp;

using SetupHook = void (*)(ShellApp& app);
using WindowListener = void (*)(ShellApp& app, ShellWindow& window, WindowEvent& event);
using CommandHandler = bool (*)(Context& ctx, Invocation& invocation);

// A service of the shell: its name and the script it adds to the page (may be empty).
struct Service {
    std::string name;
    std::string page_script;
};

// What `run` assembles before the shell exists.
struct ShellBuilder {
    std::unique_ptr<TrayState> tray_state;
    std::unique_ptr<AppSettings> app_settings;
    SetupHook setup = nullptr;
    std::vector<WindowListener> window_listeners;
    std::vector<Service> services;
    CommandHandler command_handler = nullptr;

    Result<void> manage(std::unique_ptr<TrayState> state);
    Result<void> manage(std::unique_ptr<AppSettings> settings);
};

// The application handle: everything the hooks, commands and the bridge reach.
struct ShellApp {
    AppConfig config;
    // What run registered: the managed records, the setup hook, the window listeners, the services
    // and the command handler.
    ShellBuilder registered;
    std::vector<std::string> start_arguments;
    std::unique_ptr<QtHost> host;
    std::unique_ptr<Context> context;
    std::unique_ptr<PluginContext> plugins;
    PageDocument document;
    QWebEngineProfile* profile = nullptr;
    MainWindow* main_window = nullptr;
    Bridge* bridge = nullptr;
    // Set once the event loop has ended or the system's end of session began: the page's renderer
    // ends with the program, and nothing loads it again.
    bool closing = false;
    // Set when an installer asked for the exit: run once the event loop has ended and the page,
    // its profile and the application are gone.
    std::function<void()> installer;

    TrayState* tray_state() { return registered.tray_state.get(); }
    AppSettings* app_settings() { return registered.app_settings.get(); }

    // The window with this label, or null.
    MainWindow* find_window(std::string_view label);

    // Deletes the window with its view and page, then the web profile, in the order that lets the
    // page's storage reach the disk. Safe to call twice.
    void tear_down_page();
};

// Builds the application from the pieces and the configuration and runs the event loop; returns
// the exit code when the loop ends, or the reason the shell could not be built.
// Qt gets `program_name` and the Chromium switches of the program as its whole command line.
Result<int> build_and_run(ShellBuilder builder, AppConfig config, std::string const& program_name,
                          std::vector<std::string> start_arguments);

} // namespace qvlt
