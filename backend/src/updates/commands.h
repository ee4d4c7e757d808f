#pragma once
// The updater's commands: endpoints, the check, the signed download and install, the integrity
// report.
// A body takes the shared context and the arguments its row of the command table declares, and
// answers a JSON value or one error text. Coroutine bodies run on the worker pool and hold no thread
// while they wait.

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"

namespace qvlt::updates {

Result<Json> get_update_endpoints(Context& ctx, Args const& args);
Task<Result<Json>> fetch_update_integrity(Context& ctx, Args const& args);
Task<Result<Json>> check_update(Context& ctx, Args const& args);
Task<Result<Json>> install_update(Context& ctx, Args const& args);

} // namespace qvlt::updates
