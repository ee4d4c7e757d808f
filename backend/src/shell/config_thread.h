#pragma once
// Builds the configuration on an operating-system thread of its own with an 8 MiB stack.

#include "app_config/app_config.h"

#include <optional>
#include <string>

namespace qvlt {

inline constexpr std::size_t config_thread_stack = 8u * 1024u * 1024u;
inline constexpr char const* config_thread_name = "qvlt-config";

struct ConfigThreadResult {
    std::optional<AppConfig> config; // empty when the thread ended in a fatal error
    std::string start_error;         // set when the thread could not be started
};

// Starts the thread running context_thread_body and waits for it.
ConfigThreadResult build_config_on_thread();

} // namespace qvlt
