#pragma once
// Runs control-plane commands through the real command table against a local control plane on
// 127.0.0.1, with a system whose environment is only what the test puts there (so no proxy of the
// machine's applies).

#include "dev_control_plane/dev_control_plane.h"
#include "support/fake_system.h"
#include "support/invoke.h"

#include <memory>
#include <string>
#include <vector>

namespace qvlt::testing {

class CommandFixture {
public:
    CommandFixture() : server(std::make_unique<dev_server::DevControlPlane>()) {}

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
};

} // namespace qvlt::testing
