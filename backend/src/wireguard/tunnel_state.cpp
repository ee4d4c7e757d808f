/*
 * Interprets captured process runs without running anything: read_service_state maps sc's run to a
 * state word, and join_dump merges wg.exe's two streams.
 */
#include "wireguard/tunnel_state.h"

#include "base/text.h"

namespace qvlt::wireguard {

namespace {

// ERROR_SERVICE_DOES_NOT_EXIST, sc's exit code for a missing service in every language.
constexpr long long service_does_not_exist = 1060;

} // namespace

Result<std::string> read_service_state(platform::ProcessResult const& run)
{
    auto const output = utf8_lossy(run.out);
    auto const all = output + "\n" + utf8_lossy(run.err);
    // The exit code is trusted only when signal is 0.
    bool const missing_code = run.status.signal == 0 && run.status.code == service_does_not_exist;
    // The missing-service test runs first and searches both streams; RUNNING and STOPPED are
    // looked for in stdout only.
    if (missing_code || all.find("FAILED 1060") != std::string::npos || all.find("does not exist") != std::string::npos)
        return std::string("not_installed");
    if (output.find("RUNNING") != std::string::npos)
        return std::string("running");
    if (output.find("STOPPED") != std::string::npos)
        return std::string("stopped");
    // A successful run with neither word gives "unknown" rather than an error.
    if (run.status.success())
        return std::string("unknown");
    return fail("status failed: " + trim(all));
}

std::string join_dump(platform::ProcessResult const& run)
{
    auto const output = trim(utf8_lossy(run.out));
    auto const errors = trim(utf8_lossy(run.err));
    if (!output.empty() && !errors.empty())
        return output + "\n" + errors;
    // Empty output and the error text "warning" give "warning"; both empty give "".
    return output.empty() ? errors : output;
}

} // namespace qvlt::wireguard
