#pragma once
// The commands that protect secrets for the current user.
// A body takes the shared context and the arguments its row of the command table declares, and
// answers a JSON value or one error text.

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"

namespace qvlt::secrets {

Result<Json> protect_secret(Context& ctx, Args const& args);
Result<Json> unprotect_secret(Context& ctx, Args const& args);

} // namespace qvlt::secrets
