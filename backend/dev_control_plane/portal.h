#pragma once
// The portal's pages for a person at a browser: "/" (links), "/app" with its "#enrollment" section
// (sign in by e-mail, issue an enrollment token), "/billing" (start or cancel the plan) and
// "/pair?code=..." (approve a device). Plain HTML forms; no script.

#include "dev_control_plane/service.h"

#include <httplib.h>

namespace qvlt::dev_server {

void mount_portal(httplib::Server& server, Service& service);

std::string html_escape(std::string const& text);

} // namespace qvlt::dev_server
