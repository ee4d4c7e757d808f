// Logoff and shutdown on Windows: a native event filter on the application's messages.
// WM_QUERYENDSESSION is left to Qt (which allows the end). WM_ENDSESSION with wParam TRUE means the
// session really ends: the process may be ended as soon as the message returns, so the whole
// teardown runs before returning, and the process ends there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "shell/qt/termination.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>

#include <utility>

namespace qvlt {

namespace {

class EndSessionFilter final : public QAbstractNativeEventFilter {
public:
    explicit EndSessionFilter(std::function<void()> end_session) : m_end_session(std::move(end_session)) {}

    bool nativeEventFilter(QByteArray const& event_type, void* message, qintptr* result) override
    {
        if (event_type != "windows_generic_MSG" && event_type != "windows_dispatcher_MSG")
            return false;
        auto const* msg = static_cast<MSG const*>(message);
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE || m_ending)
            return false;
        // Every top-level window gets the message; the first one ends the program.
        m_ending = true;
        if (result)
            *result = 0;
        // The callback destroys the application and with it this filter: keep it on the stack.
        auto const end_session = std::move(m_end_session);
        if (end_session)
            end_session();
        return true;
    }

private:
    std::function<void()> m_end_session;
    bool m_ending = false;
};

} // namespace

void quit_event_loop_on_termination(QObject* parent, std::function<void()> end_session)
{
    auto* filter = new EndSessionFilter(std::move(end_session));
    QCoreApplication::instance()->installNativeEventFilter(filter);
    // Removed with its owner, so no message reaches a filter that is gone.
    QObject::connect(parent, &QObject::destroyed, [filter] {
        if (auto* application = QCoreApplication::instance())
            application->removeNativeEventFilter(filter);
        delete filter;
    });
}

} // namespace qvlt
