#pragma once
// The shell's services for the command bodies in the Qt program: events to the page, desktop
// notifications over D-Bus, jobs for the UI thread, and the installer hand-over.

#include "commands/host.h"
#include "shell/qt/desktop_notifications.h"

#include <QThread>

#include <mutex>

namespace qvlt {

struct ShellApp;

class QtHost final : public Host {
public:
    explicit QtHost(ShellApp& app);

    void emit_event(std::string const& name, Json const& payload) override;
    Result<void> notify(std::string const& title, std::string const& body) override;
    void post_to_ui(std::function<void()> job) override;
    std::vector<std::string> start_arguments() const override;
    [[noreturn]] void exit_for_installer(std::function<void()> start_installer) override;

    // Runs `job` at once on the UI thread, or posts it there from any other thread.
    void on_ui_thread(std::function<void()> job);

    ShellApp& app() { return m_app; }

    // Asks the notification service what it supports, without waiting; once the application exists.
    void ask_notification_capabilities() { m_notifier.ask_capabilities(); }

    // Called when the event loop has ended: jobs posted from now on (by commands still running on
    // their own threads) are dropped, since nothing would run them.
    void close_ui();

private:
    ShellApp& m_app;
    QThread* m_ui_thread;
    DesktopNotifier m_notifier;
    std::mutex m_post_lock;
    bool m_closed = false;
};

} // namespace qvlt
