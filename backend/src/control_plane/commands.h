#pragma once
// The control plane's commands: each sends one call to the service (or reads the environment) and
// answers its record.
// A body takes the shared context and the arguments its row of the command table declares, and
// answers a JSON value (a record's as its text already written, a BodyValue) or one error text.
// Coroutine bodies run on the worker pool and hold no thread while they wait.

#include "async/task.h"
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/command.h"
#include "commands/context.h"

namespace qvlt::control_plane {

Result<Json> get_portal_url(Context& ctx, Args const& args);
Result<Json> get_control_plane_url(Context& ctx, Args const& args);
Result<Json> get_admin_token(Context& ctx, Args const& args);
Result<Json> get_enrollment_token(Context& ctx, Args const& args);
Task<Result<BodyValue>> check_health(Context& ctx, Args const& args);
Task<Result<BodyValue>> portal_login_dev(Context& ctx, Args const& args);
Task<Result<BodyValue>> portal_issue_enrollment_token(Context& ctx, Args const& args);
Task<Result<Json>> portal_billing_portal(Context& ctx, Args const& args);
Task<Result<BodyValue>> pairing_start(Context& ctx, Args const& args);
Task<Result<BodyValue>> pairing_poll(Context& ctx, Args const& args);
Task<Result<BodyValue>> register_device(Context& ctx, Args const& args);
Task<Result<BodyValue>> fetch_config(Context& ctx, Args const& args);
Task<Result<BodyValue>> refresh_token(Context& ctx, Args const& args);
Task<Result<Json>> heartbeat_device(Context& ctx, Args const& args);
Task<Result<BodyValue>> fetch_edges(Context& ctx, Args const& args);
Task<Result<BodyValue>> fetch_edge_summary(Context& ctx, Args const& args);
Task<Result<BodyValue>> fetch_announcements(Context& ctx, Args const& args);

} // namespace qvlt::control_plane
