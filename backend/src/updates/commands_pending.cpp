// Bodies whose subsystem has not landed yet. Each answers that it is not available; the subsystem
// replaces this file as it lands.

#include "shell/commands.h"

namespace qvlt::updates {

QVLT_BODY(get_update_endpoints) { (void)ctx; (void)args; return fail("get_update_endpoints is not available yet"); }
QVLT_BODY(fetch_update_integrity) { (void)ctx; (void)args; return fail("fetch_update_integrity is not available yet"); }
QVLT_BODY(check_update) { (void)ctx; (void)args; return fail("check_update is not available yet"); }
QVLT_BODY(install_update) { (void)ctx; (void)args; return fail("install_update is not available yet"); }

} // namespace qvlt::updates
