/*
 * Sends notifications to the freedesktop notification service on the session bus. ask_capabilities
 * starts a GetCapabilities query without waiting and keeps the pending call. show waits for that
 * call once, notes whether "body-markup" was announced, and makes a blocking query while that is
 * still unknown. send_notification then makes the Notify call, escaping the body only when markup
 * is announced. show_desktop_notification uses a fresh DesktopNotifier, so it always asks by
 * blocking call.
 */
#include "shell/qt/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace qvlt {

namespace {

// "&", "<" and ">" as entities.
std::string escape_notification_markup(std::string_view text);

constexpr char const* service = "org.freedesktop.Notifications";
constexpr char const* path = "/org/freedesktop/Notifications";
constexpr int call_timeout_ms = 5000;

QString from_utf8(std::string const& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QDBusMessage capabilities_call() { return QDBusMessage::createMethodCall(service, path, service, "GetCapabilities"); }

Result<void> send_notification(QDBusConnection& bus, std::string const& app_name, std::string const& desktop_entry,
                               std::string const& title, std::string const& body, bool markup)
{
    auto notify = QDBusMessage::createMethodCall(service, path, service, "Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), from_utf8(desktop_entry));
    // Notify's arguments in order: app name, replaces id 0 for a new notification, no icon,
    // summary, body, no actions, hints, and expire timeout -1 for the server's default.
    notify << from_utf8(app_name) << uint(0) << QString() << from_utf8(title)
           << from_utf8(markup ? escape_notification_markup(body) : body) << QStringList() << hints << int(-1);
    // An error reply or a timeout leaves the reply invalid, and its error message becomes the
    // failure.
    QDBusReply<uint> shown = bus.call(notify, QDBus::Block, call_timeout_ms);
    if (!shown.isValid())
        return fail(shown.error().message().toStdString());
    return {};
}

// Only these three characters change: "a<b & c" becomes "a&lt;b &amp; c". The reserve is a lower
// bound, since each entity is longer than its character.
std::string escape_notification_markup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

void DesktopNotifier::ask_capabilities()
{
    auto bus = QDBusConnection::sessionBus();
    // Without a connection nothing is pending, and show falls back to the blocking query.
    if (bus.isConnected())
        m_question = bus.asyncCall(capabilities_call(), call_timeout_ms);
}

Result<void> DesktopNotifier::show(std::string const& app_name, std::string const& desktop_entry, std::string const& title,
                                   std::string const& body)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail("notification service unavailable: " + bus.lastError().message().toStdString());
    if (m_question) {
        // Normally long answered; otherwise this waits for the question already on its way.
        m_question->waitForFinished();
        QDBusPendingReply<QStringList> const answer(*m_question);
        // The pending call is read only once. A failed answer leaves m_markup unset, so the
        // blocking query below runs.
        m_question.reset();
        if (answer.isValid())
            m_markup = answer.value().contains(QStringLiteral("body-markup"));
    }
    // While the capabilities stay unknown, each show asks again, and a failed query fails that
    // notification.
    if (!m_markup) {
        QDBusReply<QStringList> capabilities = bus.call(capabilities_call(), QDBus::Block, call_timeout_ms);
        if (!capabilities.isValid())
            return fail(capabilities.error().message().toStdString());
        m_markup = capabilities.value().contains(QStringLiteral("body-markup"));
    }
    return send_notification(bus, app_name, desktop_entry, title, body, *m_markup);
}

Result<void> show_desktop_notification(std::string const& app_name, std::string const& desktop_entry, std::string const& title,
                                       std::string const& body)
{
    DesktopNotifier notifier;
    return notifier.show(app_name, desktop_entry, title, body);
}

} // namespace qvlt
