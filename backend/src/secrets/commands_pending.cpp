// Bodies whose subsystem has not landed yet. Each answers that it is not available; the subsystem
// replaces this file as it lands.

#include "shell/commands.h"

namespace qvlt::secrets {

QVLT_BODY(protect_secret) { (void)ctx; (void)args; return fail("protect_secret is not available yet"); }
QVLT_BODY(unprotect_secret) { (void)ctx; (void)args; return fail("unprotect_secret is not available yet"); }

} // namespace qvlt::secrets
