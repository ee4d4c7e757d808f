#pragma once
// The document currently shown in window `main`, as the bridge knows it: the token its bridge
// script chose when it connected, and the event listeners it has registered. A reload brings a new
// document with a new token; answers and events meant for the old one are then dropped.
// Used on the UI thread only.

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvlt {

class PageDocument {
public:
    // A new document has connected; the listeners of the previous one are gone with it.
    void attach(std::string token);
    // The document has gone (the window shows another one, or will, or its renderer ended):
    // nothing is current until the next one attaches, answers and events meant for it are dropped
    // from now on, and its listeners are gone with it.
    void detach() noexcept;

    // True when `token` names the document shown now (and some document has connected).
    bool is_current(std::string_view token) const { return !m_token.empty() && token == m_token; }
    std::string const& token() const { return m_token; }

    // Registers handler `id` of the page for `event`. Registering the same id again moves it.
    Result<void> listen(std::string const& event, std::uint64_t id);
    void unlisten(std::string const& event, std::uint64_t id);

    // The handler ids listening to `event`, in the order they were registered.
    std::vector<std::uint64_t> listeners_of(std::string_view event) const;

private:
    struct Listener {
        std::string event;
        std::uint64_t id;
    };
    std::string m_token;
    std::vector<Listener> m_listeners;
};

// Event names hold letters, digits, "-", "/", ":" and "_" only, and at least one of them.
bool is_valid_event_name(std::string_view name);

} // namespace qvlt
