#pragma once
// Every command body, by subsystem. A body takes the shell's context and the arguments its row
// declares, and answers a JSON value or one error text.

#include "shell/args.h"
#include "shell/context.h"
#include "shell/json.h"
#include "shell/result.h"

#define QVLT_BODY(name) Result<Json> name(Context& ctx, Args const& args)

namespace qvlt {

namespace shell {
QVLT_BODY(open_external);
QVLT_BODY(notify_announcement);
QVLT_BODY(get_app_version);
QVLT_BODY(set_tray_status);
QVLT_BODY(set_close_to_tray);
} // namespace shell

namespace wireguard {
QVLT_BODY(save_profile);
QVLT_BODY(connect_tunnel);
QVLT_BODY(disconnect_tunnel);
QVLT_BODY(tunnel_status);
QVLT_BODY(wireguard_dump);
QVLT_BODY(wireguard_status);
QVLT_BODY(open_profile_folder);
QVLT_BODY(generate_keys);
} // namespace wireguard

namespace control_plane {
QVLT_BODY(get_portal_url);
QVLT_BODY(get_admin_token);
QVLT_BODY(get_enrollment_token);
QVLT_BODY(check_health);
QVLT_BODY(portal_login_dev);
QVLT_BODY(portal_issue_enrollment_token);
QVLT_BODY(portal_billing_portal);
QVLT_BODY(pairing_start);
QVLT_BODY(pairing_poll);
QVLT_BODY(register_device);
QVLT_BODY(fetch_config);
QVLT_BODY(refresh_token);
QVLT_BODY(heartbeat_device);
QVLT_BODY(fetch_edges);
QVLT_BODY(fetch_edge_summary);
QVLT_BODY(fetch_announcements);
} // namespace control_plane

namespace updates {
QVLT_BODY(get_update_endpoints);
QVLT_BODY(fetch_update_integrity);
QVLT_BODY(check_update);
QVLT_BODY(install_update);
} // namespace updates

namespace secrets {
QVLT_BODY(protect_secret);
QVLT_BODY(unprotect_secret);
} // namespace secrets

} // namespace qvlt
