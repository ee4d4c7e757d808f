#include "shell/qt/qt_host.h"

#include "shell/qt/bridge.h"
#include "shell/qt/desktop_notifications.h"
#include "shell/qt/shell_app.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

namespace qvlt {

QtHost::QtHost(ShellApp& app) : m_app(app), m_ui_thread(QThread::currentThread()) {}

void QtHost::emit_event(std::string const& name, Json const& payload)
{
    on_ui_thread([this, name, payload] {
        if (m_app.bridge)
            m_app.bridge->deliver_event(name, payload);
    });
}

Result<void> QtHost::notify(std::string const& title, std::string const& body)
{
    return m_notifier.show(m_app.config.product_name, m_app.config.identifier, title, body);
}

void QtHost::post_to_ui(std::function<void()> job)
{
    std::lock_guard guard(m_post_lock);
    if (m_closed)
        return;
    // Nothing may leave a job for Qt's event loop, which cannot carry an exception: a job that ran
    // out of memory ends alone, as a call does, and the UI thread goes on.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [job = std::move(job)] {
            try {
                job();
            } catch (std::bad_alloc const&) {}
        },
        Qt::QueuedConnection);
}

void QtHost::close_ui()
{
    std::lock_guard guard(m_post_lock);
    m_closed = true;
}

void QtHost::on_ui_thread(std::function<void()> job)
{
    if (QThread::currentThread() == m_ui_thread)
        job();
    else
        post_to_ui(std::move(job));
}

std::vector<std::string> QtHost::start_arguments() const { return m_app.start_arguments; }

void QtHost::exit_for_installer(std::function<void()> start_installer)
{
    if (QThread::currentThread() != m_ui_thread) {
        // The event loop ends and the page goes the way of a closed window, with the storage it
        // wrote; the UI thread then starts the installer and ends the process with code 0. This
        // thread waits for that and never answers its call.
        post_to_ui([this, start_installer] {
            if (!m_app.installer)
                m_app.installer = start_installer;
            QCoreApplication::exit(0);
        });
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    // Inside the event loop the application cannot be destroyed, so Chromium's shutdown never
    // runs: the page's last writes may be lost. Commands hand the exit over from their own thread.
    m_app.tear_down_page();
    start_installer();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace qvlt
