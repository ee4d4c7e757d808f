#pragma once
// The two in-memory records the shell owns for the life of the process. Each has one lock and a
// broken mark: an operation that finds the mark set leaves the guarded field alone.

#include "base/result.h"

#include <memory>
#include <mutex>
#include <string>

namespace qvlt {

// The shell's handle to the tray icon, through which its tooltip changes.
class TrayHandle {
public:
    virtual ~TrayHandle() = default;
    virtual Result<void> set_tooltip(std::string const& text) = 0;
};

struct TrayState {
    std::mutex lock;
    bool broken = false;
    std::shared_ptr<TrayHandle> tray; // empty until setup_app builds the icon; may stay empty
};

struct AppSettings {
    std::mutex lock;
    bool broken = false;
    bool close_to_tray = false;
};

} // namespace qvlt
