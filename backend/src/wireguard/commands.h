#pragma once
// The tunnel's commands: profile files, the tunnel service, its state and live data, key pairs.
// A body takes the shared context and the arguments its row of the command table declares, and
// answers a JSON value or one error text. Coroutine bodies run on the worker pool and hold no thread
// while they wait.

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"

namespace qvlt::wireguard {

Result<Json> save_profile(Context& ctx, Args const& args);
Result<Json> connect_tunnel(Context& ctx, Args const& args);
Result<Json> disconnect_tunnel(Context& ctx, Args const& args);
Result<Json> tunnel_status(Context& ctx, Args const& args);
Result<Json> wireguard_dump(Context& ctx, Args const& args);
Result<Json> wireguard_status(Context& ctx, Args const& args);
Result<Json> open_profile_folder(Context& ctx, Args const& args);
Task<Result<Json>> generate_keys(Context& ctx, Args const& args);

} // namespace qvlt::wireguard
