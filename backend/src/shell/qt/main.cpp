// The Quorvelt Control Center: process entry and the run operation that assembles the shell.

#include "command_table/command_table.h"
#include "platform/large_blocks.h"
#include "platform/program_arguments.h"
#include "shell/fault_arming.h"
#include "shell/named_thread.h"
#include "shell/qt/bridge.h"
#include "shell/qt/shell_app.h"
#include "shell/qt/tray.h"
#include "shell/window_events.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace qvlt;

namespace {

constexpr int fatal_exit_code = 101;

[[noreturn]] void fatal(std::string message)
{
    // One line: Qt's own messages run over several.
    for (auto& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "quorvelt: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(fatal_exit_code);
}

// Qt ends a fatal error (no display, for one) with abort(); the program's own fatal code is 101.
QtMessageHandler qt_default_handler = nullptr;
void on_qt_message(QtMsgType type, QMessageLogContext const& context, QString const& message)
{
    if (type == QtFatalMsg)
        fatal(message.toStdString());
    if (qt_default_handler)
        qt_default_handler(type, context, message);
}

void on_window_event(ShellApp& app, ShellWindow& window, WindowEvent& event)
{
    handle_window_event(window, event, app.tray_state(), app.app_settings());
}

[[noreturn]] void run(std::string const& program_name, std::vector<std::string> start_arguments)
{
    ShellBuilder builder;
    // manage fails only for a record managed twice: on a new builder neither call can fail.
    (void)builder.manage(std::make_unique<TrayState>());
    (void)builder.manage(std::make_unique<AppSettings>());
    builder.setup = &setup_app;
    builder.window_listeners.push_back(&on_window_event);
    builder.services.push_back({"opener", opener_page_script()});
    builder.services.push_back({"notification", ""});
    builder.services.push_back({"updater", ""});
    builder.command_handler = &dispatch_command;

    std::optional<AppConfig> config;
    auto ended = run_on_named_thread(config_thread_name, config_thread_stack, [&config] { config = context_thread_body(); });
    if (!ended)
        fatal("unable to create thread with 8MiB stack: " + ended.error_text());
    if (*ended == ThreadEnd::Failed || !config)
        fatal("creating the generated configuration failed");

    auto code = build_and_run(std::move(builder), std::move(*config), program_name, std::move(start_arguments));
    if (!code)
        fatal("running the application failed: " + code.error_text());
    // The page, its profile and the application are gone by now. Commands still running on
    // their own threads must not meet the process's static objects being destroyed.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(*code);
}

} // namespace

int main(int argc, char** argv)
{
    // A large fleet's answers, read and held for the page, are given back once let go. Refused,
    // the allocator keeps its own rule.
    (void)platform::keep_large_blocks_apart();
    name_first_thread();
    // Kept for an installer's restart, as UTF-8; Qt never sees them. Qt reads the program name that
    // it is given in the ANSI code page on Windows, as main's argv has it.
    auto const arguments = platform::program_arguments(argc, argv);
    std::vector<std::string> start_arguments(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    qt_default_handler = qInstallMessageHandler(&on_qt_message);
    // For tests: QVLT_FAULTS=POINT:COUNT,... makes allocations fail on demand, as in qvlt-invoke.
    if (auto const refused = arm_fault_points(std::getenv("QVLT_FAULTS")))
        std::fprintf(stderr, "quorvelt: %s\n", refused->c_str());
    run(argc > 0 ? argv[0] : "quorvelt", std::move(start_arguments));
}
