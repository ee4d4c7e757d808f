// The dev_control_plane program that run.sh and the end-to-end tests start: it tells its ports on
// the first line, serves the commands and ends cleanly on SIGTERM; --help is an answer, not a
// problem.

#include "support/command_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>

// posix_spawn is handed this process's environment, so each spawned program sees the same
// variables as the test.
extern char** environ;

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// A dev_control_plane process that keeps running while a test talks to it. Only its standard
// output comes back through a pipe, standard input reads /dev/null and standard error is shared
// with the test. A process that was never terminated is killed when the object goes away.
class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        int out[2];
        // If the pipe cannot be made, m_pid and m_out both stay -1: started() is false and the
        // destructor has nothing to do.
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child the pipe's write end becomes descriptor 1, and the read end is closed so
        // only the parent reads from it.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // With standard input on /dev/null, a program that reads it sees end of file at once
        // instead of the test's input.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // argv points into the strings of arguments, which live until the constructor returns.
        // argv[0] is used as a path, with no PATH search, because this is posix_spawn and not
        // posix_spawnp.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its own write end, so end of file on m_out depends only on the child
        // closing its output.
        close(out[1]);
        m_out = out[0];
    }

    ~Program()
    {
        // SIGKILL followed by waitpid reaps the child, so none is left behind when a test ends
        // early or fails an assertion.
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
        // One byte is read at a time so nothing past the newline is taken. The returned text keeps
        // its '\n'. A timeout, a read error or end of file returns what came so far: a program
        // that exits without writing gives "".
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
        // Call this only after started() is true. The raw wait status is returned so callers can
        // use WIFEXITED and WEXITSTATUS.
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        // With m_pid at -1 the destructor does not signal a pid that may already belong to another
        // process.
        m_pid = -1;
        return status;
    }

    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

// What a run that ends by itself wrote and its exit code, both pipes read together for at most ten
// seconds; a run whose streams are still open then is killed and counts as exit code -1.
struct Finished {
    // code stays -1 when a pipe or the spawn fails, when time runs out, or when the program ends
    // by a signal.
    int code = -1;
    std::string out;
    std::string err;
};

Finished run_to_end(std::vector<std::string> arguments)
{
    Finished finished;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return finished;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // File actions run in order, so the two dup2 calls come before these closes. The child is left
    // with only descriptors 1 and 2 on the write ends, and each stream reaches end of file when
    // the child exits.
    for (int fd : {out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Without these closes the parent's own write ends would keep both streams open, and the loop
    // would always run until the deadline.
    close(out[1]);
    close(err[1]);
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&finished.out, &finished.err};
    // One deadline covers the whole run; it is not reset for each poll.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid > 0 && (streams[0].fd >= 0 || streams[1].fd >= 0)) {
        // The time left is worked out again on each pass. A stream already closed has fd -1, and
        // poll skips negative descriptors.
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(streams, 2, static_cast<int>(left.count())) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char buffer[4096];
            // A read of 0 is end of file and a negative read is an error; both close that stream
            // and mark it with -1.
            auto const got = read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(streams[i].fd);
                streams[i].fd = -1;
            }
        }
    }
    // Both streams ended: the program is ending, and the wait is short. Otherwise time ran out.
    bool const ended = streams[0].fd < 0 && streams[1].fd < 0;
    for (auto const& stream : streams)
        if (stream.fd >= 0)
            close(stream.fd);
    if (pid > 0) {
        // The child is killed only when time ran out with a stream still open, as happens with a
        // program that keeps serving.
        if (!ended)
            kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // An exit code is taken only from a run that closed both streams and exited normally.
        if (ended && WIFEXITED(status))
            finished.code = WEXITSTATUS(status);
    }
    return finished;
}

} // namespace

TEST(DevControlPlaneProgram, AnswersHelpOnStandardOutputAndProblemsOnStandardError)
{
    std::string const program = QVLT_BUILD_DIR "/dev_control_plane/dev_control_plane";
    std::string const usage = "usage: dev_control_plane [--port N]";
    struct Case {
        char const* why;
        std::vector<std::string> arguments;
        int code;
        char const* problem; // the first line on standard error; nullptr: help on standard output
    };
    // Each case gives the expected exit code. A null problem expects help on standard output and
    // nothing on standard error; otherwise it expects nothing on standard output and the given
    // first line on standard error.
    Case const cases[] = {
        {"--help alone", {"--help"}, 0, nullptr},
        {"-h alone", {"-h"}, 0, nullptr},
        {"--help after other options: nothing is started", {"--port", "0", "--host", "127.0.0.1", "--help"}, 0, nullptr},
        {"an option without its value", {"--port"}, 2, "dev_control_plane: missing value for --port"},
        {"an unknown option", {"--verbose", "1"}, 2, "dev_control_plane: unknown option --verbose"},
        {"a bad number", {"--port", "eighty"}, 2, "dev_control_plane: bad value for --port: eighty"},
        {"--help as a value is a value", {"--port", "--help"}, 2, "dev_control_plane: bad value for --port: --help"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto arguments = c.arguments;
        // The program path goes first so it becomes argv[0].
        arguments.insert(arguments.begin(), program);
        auto const run = run_to_end(arguments);
        EXPECT_EQ(run.code, c.code);
        if (c.problem == nullptr) {
            EXPECT_TRUE(starts_with(run.out, usage)) << run.out;
            EXPECT_NE(run.out.find("dev@quorvelt.test"), std::string::npos) << "the accounts are told";
            EXPECT_NE(run.out.find("POST   /dev/faults"), std::string::npos) << "the controls are told";
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "");
            // The first line of standard error must match exactly, and the usage line must start a
            // later line.
            EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.problem);
            EXPECT_NE(run.err.find("\n" + usage), std::string::npos) << run.err;
        }
    }
}

TEST(DevControlPlaneProgram, TellsItsPortsServesAndStopsOnSigterm)
{
    // Port 0 for both listeners lets the system choose them; the first line of output is the only
    // place the test learns them.
    Program program({QVLT_BUILD_DIR "/dev_control_plane/dev_control_plane", "--port", "0", "--portal-port", "0", "--host",
                     "127.0.0.1", "--admin-token", "admin-t"});
    ASSERT_TRUE(program.started());
    // Parsing with exceptions turned off gives a discarded value for text that is not JSON,
    // including the empty line of a program that wrote nothing, so is_object() fails the test
    // instead of throwing.
    auto const ready = Json::parse(program.first_line(), nullptr, false);
    ASSERT_TRUE(ready.is_object()) << "the first line names the two addresses";
    std::string const api = ready["api"];
    EXPECT_TRUE(starts_with(api, "http://127.0.0.1:"));
    EXPECT_TRUE(starts_with(ready["portal"], "http://127.0.0.1:"));

    CommandFixture f;
    EXPECT_EQ(f.call("check_health", args({{"base_url", api}})),
              ok(R"({"health":"ok","ready":"ok","checks":{"database":"ok","edges":"ok"}})"));
    EXPECT_TRUE(f.call("fetch_edges", args({{"base_url", api}, {"admin_token", "admin-t"}})).ok);

    // The program must exit with code 0 after SIGTERM, not die by the signal.
    auto const status = program.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DevControlPlaneProgram, RefusesAnAddressOutsideLoopback)
{
    // A bind address outside loopback: the program is expected to exit with code 1 before writing
    // its first line. terminate() still reaps it and returns that status.
    Program program({QVLT_BUILD_DIR "/dev_control_plane/dev_control_plane", "--port", "0", "--host", "0.0.0.0"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.first_line(), "");
    auto const status = program.terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}
