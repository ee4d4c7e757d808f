#pragma once
// The shell's own commands ("plugin:AREA|COMMAND") that a page may call: window `main`, showing the
// page the shell serves itself, may call the 90 commands of the core areas and of the URL opener
// that its permission list grants; every other window and every other page may call none.

#include <span>
#include <string>
#include <string_view>

namespace qvlt {

// The granted keys, "plugin:AREA|COMMAND", in ascending byte order.
std::span<std::string_view const> granted_plugin_commands();

// True when the call may go ahead: the key is granted, the calling window is `main` and the page
// is the one the shell serves.
bool plugin_call_allowed(std::string_view name, std::string_view window_label, bool served_page);

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*" (the scheme compared
// without regard to case, as a URL parser writes it in lower case).
bool opener_url_in_scope(std::string_view url);

} // namespace qvlt
