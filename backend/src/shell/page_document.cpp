/*
 * Tracks the current document's token and its listener list. attach and detach both empty the
 * list, so no listener outlives its document. listen validates the event name before storing the
 * pair.
 */
#include "shell/page_document.h"

#include <algorithm>

namespace qvlt {

bool is_valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool const ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                        c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void PageDocument::attach(std::string token)
{
    m_token = std::move(token);
    m_listeners.clear();
}

void PageDocument::detach()
{
    m_token.clear();
    m_listeners.clear();
}

Result<void> PageDocument::listen(std::string const& event, std::uint64_t id)
{
    if (!is_valid_event_name(event))
        return fail("invalid event name \"" + event + "\": use letters, digits, \"-\", \"/\", \":\" and \"_\" only");
    // Any earlier entry with this id is removed whatever its event. An id therefore listens to one
    // event at most, and re-registering id 7 moves it to the end.
    std::erase_if(m_listeners, [&](Listener const& l) { return l.id == id; });
    m_listeners.push_back({event, id});
    return {};
}

void PageDocument::unlisten(std::string const& event, std::uint64_t id)
{
    // Both the id and the event must match; an unknown pair changes nothing.
    std::erase_if(m_listeners, [&](Listener const& l) { return l.id == id && l.event == event; });
}

std::vector<std::uint64_t> PageDocument::listeners_of(std::string_view event) const
{
    std::vector<std::uint64_t> ids;
    // The list keeps registration order, so the ids come back in that order.
    for (auto const& listener : m_listeners)
        if (listener.event == event)
            ids.push_back(listener.id);
    return ids;
}

} // namespace qvlt
