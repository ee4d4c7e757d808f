// The dev_control_plane program that run.sh and the end-to-end tests start: it tells its ports on
// the first line, serves the commands and ends cleanly on SIGTERM.

#include "support/command_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

extern char** environ;

using namespace qvlt;
using namespace qvlt::testing;

namespace {

class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = out[0];
    }

    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }

    // The first line of standard output, waiting at most five seconds.
    std::string first_line()
    {
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos) {
            pollfd ready{m_out, POLLIN, 0};
            if (poll(&ready, 1, 5000) <= 0 || read(m_out, &c, 1) != 1)
                break;
            line += c;
        }
        return line;
    }

    // Sends SIGTERM and answers the exit status.
    int terminate()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

} // namespace

TEST(DevControlPlaneProgram, TellsItsPortsServesAndStopsOnSigterm)
{
    Program program({QVLT_BUILD_DIR "/dev_control_plane/dev_control_plane", "--port", "0", "--portal-port", "0", "--host",
                     "127.0.0.1", "--admin-token", "admin-t"});
    ASSERT_TRUE(program.started());
    auto const ready = Json::parse(program.first_line(), nullptr, false);
    ASSERT_TRUE(ready.is_object()) << "the first line names the two addresses";
    std::string const api = ready["api"];
    EXPECT_TRUE(starts_with(api, "http://127.0.0.1:"));
    EXPECT_TRUE(starts_with(ready["portal"], "http://127.0.0.1:"));

    CommandFixture f;
    EXPECT_EQ(f.call("check_health", args({{"base_url", api}})),
              ok(R"({"health":"ok","ready":"ok","checks":{"database":"ok","edges":"ok"}})"));
    EXPECT_TRUE(f.call("fetch_edges", args({{"base_url", api}, {"admin_token", "admin-t"}})).ok);

    auto const status = program.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DevControlPlaneProgram, RefusesAnAddressOutsideLoopback)
{
    Program program({QVLT_BUILD_DIR "/dev_control_plane/dev_control_plane", "--port", "0", "--host", "0.0.0.0"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.first_line(), "");
    auto const status = program.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}
