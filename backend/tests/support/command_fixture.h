#pragma once
// Runs control-plane commands through the real command table against a local control plane on
// 127.0.0.1, with a system whose environment is only what the test puts there (so no proxy of the
// machine's applies). A request that no route of the control plane takes fails the test when the
// fixture ends, unless the test declared it with expect_unknown_request.

#include "dev_control_plane/dev_control_plane.h"
#include "support/fake_system.h"
#include "support/invoke.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvlt::testing {

class CommandFixture {
public:
    CommandFixture() : server(std::make_unique<dev_server::DevControlPlane>()) {}
    CommandFixture(CommandFixture const&) = delete;
    CommandFixture& operator=(CommandFixture const&) = delete;

    ~CommandFixture()
    {
        if (!server)
            return;
        for (auto const& request : server->unknown_requests()) {
            auto const path = request.target.substr(0, request.target.find('?'));
            if (std::ranges::find(m_expected_unknown, std::pair{request.method, path}) == m_expected_unknown.end())
                ADD_FAILURE() << request.method << " " << request.target
                              << ": no route of the local control plane takes it (the test may mean it: "
                                 "expect_unknown_request)";
        }
    }

    std::unique_ptr<dev_server::DevControlPlane> server;
    FakeSystem os{platform::PathStyle::Posix};
    BodyContext body{os};
    Context& ctx = body.ctx;

    std::string base() const { return server->base_url(); }

    // Dispatches through the command table and waits for the one answer.
    Answer call(std::string const& name, Json const& args) { return invoke(ctx, name, args); }

    std::vector<dev_server::RecordedRequest> requests() const { return server->requests(); }

    // Clears what the previous row of a table left behind.
    void next_row()
    {
        server->clear_faults();
        server->clear_requests();
    }

    void fault(std::string const& json) { server->add_fault(json); }

    // A request the test makes on purpose although no route takes it: its method and its path
    // without the query.
    void expect_unknown_request(std::string method, std::string path)
    {
        m_expected_unknown.emplace_back(std::move(method), std::move(path));
    }

private:
    std::vector<std::pair<std::string, std::string>> m_expected_unknown;
};

} // namespace qvlt::testing
