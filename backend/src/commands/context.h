#pragma once
// Everything a command body may use besides its arguments. The shell builds one Context for the
// whole process; bodies on worker threads only read it or call thread-safe members.

namespace qvlt {

class Host;
struct TrayState;
struct AppSettings;
struct AppConfig;

namespace platform {
class System;
}

struct Context {
    AppConfig const& config;
    Host& host;
    TrayState& tray_state;
    AppSettings& app_settings;
    platform::System& os;
};

} // namespace qvlt
