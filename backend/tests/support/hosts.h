#pragma once
// Stand-ins for the application shell that command bodies talk to: one that drops everything and
// one that keeps what it was asked to show.

#include "commands/host.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvlt::testing {

// Drops events and notifications; runs UI jobs at once on the calling thread.
class NullHost final : public Host {
public:
    void emit_event(std::string const&, Json const&) override {}
    Result<void> notify(std::string const&, std::string const&) override { return {}; }
    void post_to_ui(std::function<void()> job) override { job(); }
    std::vector<std::string> start_arguments() const override { return {}; }
    [[noreturn]] void exit_for_installer(std::function<void()>) override { std::abort(); }
};

// Keeps every event and notification in the order they came (from any thread); runs UI jobs at once.
class RecordingHost final : public Host {
public:
    void emit_event(std::string const& name, Json const& payload) override
    {
        std::lock_guard lock(m_lock);
        events.emplace_back(name, payload);
    }
    Result<void> notify(std::string const& title, std::string const& body) override
    {
        std::lock_guard lock(m_lock);
        shown.emplace_back(title, body);
        return {};
    }
    void post_to_ui(std::function<void()> job) override { job(); }
    std::vector<std::string> start_arguments() const override { return {}; }
    [[noreturn]] void exit_for_installer(std::function<void()>) override { std::abort(); }

    // Read these once the calls that fill them have been answered.
    std::vector<std::pair<std::string, Json>> events; // name, payload
    std::vector<std::pair<std::string, std::string>> shown; // notification title, body

private:
    std::mutex m_lock;
};

} // namespace qvlt::testing
