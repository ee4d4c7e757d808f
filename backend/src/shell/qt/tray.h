#pragma once
// The tray icon: the default window icon, the tooltip "Quorvelt", no menu; a click with any button
// brings window `main` back.

#include "base/result.h"
#include "commands/state.h"

#include <memory>

class QSystemTrayIcon;

namespace qvlt {

struct ShellApp;

class QtTrayHandle final : public TrayHandle {
public:
    explicit QtTrayHandle(QSystemTrayIcon* icon) : m_icon(icon) {}
    ~QtTrayHandle() override;
    Result<void> set_tooltip(std::string const& text) override;

private:
    QSystemTrayIcon* m_icon;
};

Result<std::shared_ptr<QtTrayHandle>> build_tray(ShellApp& app);

// The setup hook: builds the tray icon and keeps its handle; without one the program runs on.
void setup_app(ShellApp& app);

} // namespace qvlt
