#pragma once
// Runs control-plane commands through the real command table against a local control plane on
// 127.0.0.1, with a system whose environment is only what the test puts there (so no proxy of the
// machine's applies).

#include "app_config/app_config.h"
#include "command_table/command_table.h"
#include "commands/host.h"
#include "commands/state.h"
#include "dev_control_plane/dev_control_plane.h"
#include "support/fake_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace qvlt::testing {

class NullHost final : public Host {
public:
    void emit_event(std::string const&, Json const&) override {}
    Result<void> notify(std::string const&, std::string const&) override { return {}; }
    void post_to_ui(std::function<void()> job) override { job(); }
    std::vector<std::string> start_arguments() const override { return {}; }
    [[noreturn]] void exit_for_installer(std::function<void()>) override { std::abort(); }
};

// What a command answered: the JSON text of its value, or its error text.
struct Answer {
    bool ok = false;
    std::string text;
    bool operator==(Answer const&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, Answer const& answer)
{
    return out << (answer.ok ? "ok " : "err ") << answer.text;
}

inline Answer ok(std::string text) { return {true, std::move(text)}; }
inline Answer err(std::string text) { return {false, std::move(text)}; }

class CommandFixture {
public:
    CommandFixture() : server(std::make_unique<dev_server::DevControlPlane>()) {}

    std::unique_ptr<dev_server::DevControlPlane> server;
    FakeSystem os{platform::PathStyle::Posix};
    AppConfig config = build_generated_context();
    NullHost host;
    TrayState tray_state;
    AppSettings app_settings;
    Context ctx{config, host, tray_state, app_settings, os};

    std::string base() const { return server->base_url(); }

    // Dispatches through the command table and waits for the one answer.
    Answer call(std::string const& name, Json const& args)
    {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto answer = answered->get_future();
        Invocation invocation{name, Payload{args},
                              Reply([answered](bool ok, std::string const& text) { answered->set_value({ok, text}); })};
        if (!dispatch_command(ctx, invocation))
            return err("<not in table>");
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return err("<no answer>");
        return answer.get();
    }

    std::vector<dev_server::RecordedRequest> requests() const { return server->requests(); }

    // Clears what the previous row of a table left behind.
    void next_row()
    {
        server->clear_faults();
        server->clear_requests();
    }

    void fault(std::string const& json) { server->add_fault(json); }
};

// A JSON text from an object literal, keys in the written order.
inline Json args(std::initializer_list<std::pair<char const*, Json>> members)
{
    Json object = Json::object();
    for (auto const& [key, value] : members)
        object[key] = value;
    return object;
}

inline bool starts_with(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace qvlt::testing
