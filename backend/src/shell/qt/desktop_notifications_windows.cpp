// Desktop notifications on Windows: a balloon of the program's tray icon (Shell_NotifyIconW with
// NIF_INFO, which QSystemTrayIcon::showMessage sends). Windows 10 and 11 show it as a notification
// under the program's name, with no application id or Start-menu shortcut to register.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "shell/qt/desktop_notifications.h"

#include <QCoreApplication>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

namespace qvlt {

namespace {

// FormatMessageW's buffer, freed on every path: Qt throws std::bad_alloc from the conversion when
// memory runs out.
struct LocalFreed {
    void operator()(wchar_t* buffer) const { LocalFree(buffer); }
};

// The system's message and code, the form of every other system error the commands report.
std::string system_error_text(DWORD error)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreed> const owned(buffer);
    QString message;
    if (length > 0 && buffer)
        message = QString::fromWCharArray(buffer, int(length)).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("error");
    return message.toStdString() + " (os error " + std::to_string(error) + ")";
}

QString from_utf8(std::string const& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

} // namespace

Result<void> show_desktop_notification(std::string const&, std::string const&, std::string const& title, std::string const& body)
{
    // The tray icon that setup_app made (a child of the application); without one there is no
    // window for the balloon to come from.
    QSystemTrayIcon* icon = nullptr;
    if (auto* application = QCoreApplication::instance())
        for (auto* candidate : application->findChildren<QSystemTrayIcon*>(Qt::FindDirectChildrenOnly))
            if (candidate->isVisible())
                icon = candidate;
    if (!icon || !QSystemTrayIcon::supportsMessages())
        return fail(system_error_text(ERROR_INVALID_WINDOW_HANDLE));
    // FIXME: QSystemTrayIcon drops the answer of Shell_NotifyIconW, so a refused balloon is not
    // seen here; calling it ourselves needs the icon's window and id, which Qt keeps private.
    icon->showMessage(from_utf8(title), from_utf8(body), QSystemTrayIcon::Information);
    return {};
}

// A balloon has no capabilities to ask about: the text goes as it is.
void DesktopNotifier::ask_capabilities() {}

Result<void> DesktopNotifier::show(std::string const& app_name, std::string const& desktop_entry, std::string const& title,
                                   std::string const& body)
{
    return show_desktop_notification(app_name, desktop_entry, title, body);
}

} // namespace qvlt
