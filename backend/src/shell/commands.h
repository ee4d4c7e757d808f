#pragma once
// Every command body, by subsystem. A body takes the shell's context and the arguments its row
// declares, and answers a JSON value or one error text. The bodies of asynchronous rows are
// coroutines: they run on the worker pool and hold no thread while they wait for a transfer.

#include "shell/args.h"
#include "shell/context.h"
#include "shell/json.h"
#include "shell/result.h"
#include "shell/task.h"

#define QVLT_BODY(name) Result<Json> name(Context& ctx, Args const& args)
#define QVLT_ASYNC_BODY(name) Task<Result<Json>> name(Context& ctx, Args const& args)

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
QVLT_ASYNC_BODY(generate_keys);
} // namespace wireguard

namespace control_plane {
QVLT_BODY(get_portal_url);
QVLT_BODY(get_admin_token);
QVLT_BODY(get_enrollment_token);
QVLT_ASYNC_BODY(check_health);
QVLT_ASYNC_BODY(portal_login_dev);
QVLT_ASYNC_BODY(portal_issue_enrollment_token);
QVLT_ASYNC_BODY(portal_billing_portal);
QVLT_ASYNC_BODY(pairing_start);
QVLT_ASYNC_BODY(pairing_poll);
QVLT_ASYNC_BODY(register_device);
QVLT_ASYNC_BODY(fetch_config);
QVLT_ASYNC_BODY(refresh_token);
QVLT_ASYNC_BODY(heartbeat_device);
QVLT_ASYNC_BODY(fetch_edges);
QVLT_ASYNC_BODY(fetch_edge_summary);
QVLT_ASYNC_BODY(fetch_announcements);
} // namespace control_plane

namespace updates {
QVLT_BODY(get_update_endpoints);
QVLT_ASYNC_BODY(fetch_update_integrity);
QVLT_ASYNC_BODY(check_update);
QVLT_ASYNC_BODY(install_update);
} // namespace updates

namespace secrets {
QVLT_BODY(protect_secret);
QVLT_BODY(unprotect_secret);
} // namespace secrets

} // namespace qvlt
