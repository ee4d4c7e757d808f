// Bodies whose subsystem has not landed yet. Each answers that it is not available; the subsystem
// replaces this file as it lands.

#include "shell/commands.h"

namespace qvlt::wireguard {

QVLT_BODY(save_profile) { (void)ctx; (void)args; return fail("save_profile is not available yet"); }
QVLT_BODY(connect_tunnel) { (void)ctx; (void)args; return fail("connect_tunnel is not available yet"); }
QVLT_BODY(disconnect_tunnel) { (void)ctx; (void)args; return fail("disconnect_tunnel is not available yet"); }
QVLT_BODY(tunnel_status) { (void)ctx; (void)args; return fail("tunnel_status is not available yet"); }
QVLT_BODY(wireguard_dump) { (void)ctx; (void)args; return fail("wireguard_dump is not available yet"); }
QVLT_BODY(wireguard_status) { (void)ctx; (void)args; return fail("wireguard_status is not available yet"); }
QVLT_BODY(open_profile_folder) { (void)ctx; (void)args; return fail("open_profile_folder is not available yet"); }
QVLT_BODY(generate_keys) { (void)ctx; (void)args; return fail("generate_keys is not available yet"); }

} // namespace qvlt::wireguard
