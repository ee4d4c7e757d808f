#pragma once
// Desktop notifications through the freedesktop notification service on the session bus.

#include "shell/result.h"

#include <string>
#include <string_view>

namespace qvlt {

// Shows one notification. The title goes as given; the body too, except that markup characters
// are escaped when the server announces "body-markup" (it would otherwise read them as markup).
// The error is the bus's or the server's own text.
Result<void> show_desktop_notification(std::string const& app_name, std::string const& desktop_entry,
                                       std::string const& title, std::string const& body);

} // namespace qvlt
