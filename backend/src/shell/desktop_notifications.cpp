/*
 * Sends one notification over the session D-Bus in two blocking calls, each waiting at most five
 * seconds. A GetCapabilities call first decides whether the body needs its markup characters
 * escaped, then a Notify call carries the name, title, body and a desktop-entry hint. A session
 * bus that is not connected, or an error from either call, becomes the failure text.
 */
#include "shell/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace qvlt {

namespace {

constexpr char const* service = "org.freedesktop.Notifications";
constexpr char const* path = "/org/freedesktop/Notifications";
constexpr int call_timeout_ms = 5000;

// The length is passed explicitly, so the conversion covers the whole string and does not stop at
// an embedded NUL byte.
QString from_utf8(std::string const& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// "&", "<" and ">" as entities.
std::string escape_notification_markup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Each character is looked at once, so an escape is never escaped again: "a<b & c" becomes
    // "a&lt;b &amp; c".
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

Result<void> show_desktop_notification(std::string const& app_name, std::string const& desktop_entry,
                                       std::string const& title, std::string const& body)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail("notification service unavailable: " + bus.lastError().message().toStdString());

    auto capabilities_call = QDBusMessage::createMethodCall(service, path, service, "GetCapabilities");
    QDBusReply<QStringList> capabilities = bus.call(capabilities_call, QDBus::Block, call_timeout_ms);
    if (!capabilities.isValid())
        return fail(capabilities.error().message().toStdString());
    // Only the body is escaped, because the capability concerns the body alone; the title is
    // always sent as given.
    bool const markup = capabilities.value().contains(QStringLiteral("body-markup"));

    auto notify = QDBusMessage::createMethodCall(service, path, service, "Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), from_utf8(desktop_entry));
    // Notify's arguments in order: name, replaces-id 0 for a new notification, no icon, summary,
    // body, no actions, hints, and expire timeout -1 for the server's default.
    notify << from_utf8(app_name) << uint(0) << QString() << from_utf8(title)
           << from_utf8(markup ? escape_notification_markup(body) : body) << QStringList() << hints << int(-1);
    QDBusReply<uint> shown = bus.call(notify, QDBus::Block, call_timeout_ms);
    if (!shown.isValid())
        return fail(shown.error().message().toStdString());
    return {};
}

} // namespace qvlt
