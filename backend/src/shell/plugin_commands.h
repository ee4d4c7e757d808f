#pragma once
// The shell's own commands that the page may call ("plugin:AREA|COMMAND"), after the permission
// check: events, the URL opener, the application's identity and the window queries. Granted
// commands that nothing in the program uses answer "Command {} not found".

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/context.h"
#include "shell/page_document.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qvlt {

// The queries of one window, and its one change the page may ask for.
class WindowControl {
public:
    struct Size {
        int width = 0;
        int height = 0;
    };

    virtual ~WindowControl() = default;
    virtual std::string title() const = 0;
    virtual Size inner_size() const = 0; // physical pixels
    virtual Size outer_size() const = 0; // physical pixels, frame included
    virtual double scale_factor() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual std::optional<std::string> theme() const = 0; // "light" or "dark"
    virtual void toggle_maximize() = 0;
};

struct PluginContext {
    Context& ctx;
    PageDocument& document;
    std::function<WindowControl*(std::string_view label)> find_window;
    // Delivers an event to every listener of `event` in the page.
    std::function<void(std::string const& event, Json const& payload)> send_event;
};

// The route of one "plugin:" call from a page: the permission check, then the command.
Result<Json> call_plugin(PluginContext& plugins, std::string_view window_label, bool served_page, std::string const& name,
                         Payload const& payload);

} // namespace qvlt
