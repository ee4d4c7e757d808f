// Bodies whose subsystem has not landed yet. Each answers that it is not available; the subsystem
// replaces this file as it lands.

#include "shell/commands.h"

namespace qvlt::control_plane {

// Each of these bodies fails at once and looks at nothing: the context and arguments are cast to
// void only so they count as used, and the error text is the command's name followed by "is not
// available yet".
QVLT_BODY(get_portal_url) { (void)ctx; (void)args; return fail("get_portal_url is not available yet"); }
QVLT_BODY(get_admin_token) { (void)ctx; (void)args; return fail("get_admin_token is not available yet"); }
QVLT_BODY(get_enrollment_token) { (void)ctx; (void)args; return fail("get_enrollment_token is not available yet"); }
// check_health here makes no client and sends no request, so neither /healthz nor /readyz is
// asked.
QVLT_BODY(check_health) { (void)ctx; (void)args; return fail("check_health is not available yet"); }
QVLT_BODY(portal_login_dev) { (void)ctx; (void)args; return fail("portal_login_dev is not available yet"); }
QVLT_BODY(portal_issue_enrollment_token) { (void)ctx; (void)args; return fail("portal_issue_enrollment_token is not available yet"); }
QVLT_BODY(portal_billing_portal) { (void)ctx; (void)args; return fail("portal_billing_portal is not available yet"); }
// None of these bodies checks base_url first, so even a missing address gives this text rather
// than "control plane url is required".
QVLT_BODY(pairing_start) { (void)ctx; (void)args; return fail("pairing_start is not available yet"); }
QVLT_BODY(pairing_poll) { (void)ctx; (void)args; return fail("pairing_poll is not available yet"); }
QVLT_BODY(register_device) { (void)ctx; (void)args; return fail("register_device is not available yet"); }
QVLT_BODY(fetch_config) { (void)ctx; (void)args; return fail("fetch_config is not available yet"); }
QVLT_BODY(refresh_token) { (void)ctx; (void)args; return fail("refresh_token is not available yet"); }
QVLT_BODY(heartbeat_device) { (void)ctx; (void)args; return fail("heartbeat_device is not available yet"); }
// Nothing here differs between commands but the name in the text, so each failure is immediate and
// the same in form.
QVLT_BODY(fetch_edges) { (void)ctx; (void)args; return fail("fetch_edges is not available yet"); }
QVLT_BODY(fetch_edge_summary) { (void)ctx; (void)args; return fail("fetch_edge_summary is not available yet"); }
QVLT_BODY(fetch_announcements) { (void)ctx; (void)args; return fail("fetch_announcements is not available yet"); }

} // namespace qvlt::control_plane
