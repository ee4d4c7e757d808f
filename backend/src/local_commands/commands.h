#pragma once
// The commands the program answers on its own: the external URL, the notification, the version,
// the tray text and the close-to-tray flag.
// A body takes the shared context and the arguments its row of the command table declares, and
// answers a JSON value or one error text.

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"

namespace qvlt::local_commands {

Result<Json> open_external(Context& ctx, Args const& args);
Result<Json> notify_announcement(Context& ctx, Args const& args);
Result<Json> get_app_version(Context& ctx, Args const& args);
Result<Json> set_tray_status(Context& ctx, Args const& args);
Result<Json> set_close_to_tray(Context& ctx, Args const& args);

} // namespace qvlt::local_commands
