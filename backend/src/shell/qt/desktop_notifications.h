#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.

#include "base/result.h"

#include <QDBusPendingCall>

#include <optional>
#include <string>
#include <string_view>

namespace qvlt {

// The notification service of this process's session bus connection. Its capabilities are asked
// once, without waiting, when the program starts, and kept: a notification then costs the one
// Notify call. Only when that first question has failed (no service yet) is it asked again,
// blocking, at the next notification. UI thread only.
class DesktopNotifier {
public:
    void ask_capabilities();
    Result<void> show(std::string const& app_name, std::string const& desktop_entry, std::string const& title,
                      std::string const& body);

private:
    std::optional<QDBusPendingCall> m_question;
    std::optional<bool> m_markup;
};

// Shows one notification, asking the capabilities first. The title goes as given; the body too, except that markup characters
// are escaped when the server announces "body-markup" (it would otherwise read them as markup).
// The error is the bus's or the server's own text.
Result<void> show_desktop_notification(std::string const& app_name, std::string const& desktop_entry, std::string const& title,
                                       std::string const& body);

} // namespace qvlt
