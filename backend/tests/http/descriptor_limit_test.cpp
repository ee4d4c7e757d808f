// Calls under a low descriptor limit: the engine runs as many at once as the descriptors left allow
// and the rest wait for their turn. The limit is the process's own, so the checks run in a child
// of this test program (the same test again, its limit lowered to 64 before it starts), against a
// server in the parent, whose descriptors the limit does not touch.

#include "http/http_client.h"
#include "http/transfer_engine.h"

#include "async/async_runtime.h"
#include "support/loopback_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace qvlt::http {
namespace {

using testing::Connection;
using testing::http_response;
using testing::LoopbackServer;

constexpr char const* child_variable = "QVLT_LOW_LIMIT_SERVER";
constexpr rlim_t low_limit = 64;

std::unique_ptr<HttpClient> client(ClientOptions options = {})
{
    return make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; }, std::move(options));
}

// Calls started one after another from this thread, so that they reach the engine in that order,
// and waited for together.
class Calls {
public:
    void start(std::string url, ClientOptions options = {})
    {
        std::size_t index = 0;
        {
            std::lock_guard guard(m_lock);
            index = m_answers.size();
            m_answers.emplace_back(fail("not answered"));
            ++m_left;
        }
        run(client(std::move(options)), std::move(url), index);
    }

    std::deque<Result<Response>> const& wait()
    {
        std::unique_lock guard(m_lock);
        m_done.wait(guard, [&] { return m_left == 0; });
        return m_answers;
    }

private:
    // Runs on this thread until the request is on its way, then on the pool.
    Detached run(std::unique_ptr<HttpClient> owned, std::string url, std::size_t index)
    {
        auto answer = co_await owned->send(Request::get(std::move(url)));
        std::lock_guard guard(m_lock);
        m_answers[index] = std::move(answer);
        if (--m_left == 0)
            m_done.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_done;
    std::deque<Result<Response>> m_answers; // grows at its end only: answers already in place stay put
    int m_left = 0;
};

void check_under_the_low_limit(std::string const& base)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(limit.rlim_cur, low_limit) << "the child runs under its own limit";

    auto first = client()->send_blocking(Request::get(base + "/fast"));
    ASSERT_TRUE(first) << first.error_text();
    std::size_t const budget = TransferEngine::instance().descriptor_budget();
    EXPECT_GE(budget, 1u);
    EXPECT_LT(budget, std::size_t(low_limit));

    {
        SCOPED_TRACE("many calls in flight, each answering after 100 ms, all answer; waiting for a turn is no stall");
        ClientOptions patient_only_on_the_wire;
        patient_only_on_the_wire.stall_limit = std::chrono::seconds(1);
        patient_only_on_the_wire.low_speed_time = std::chrono::seconds(1);
        Calls calls;
        int const count = int(budget) * 20; // twenty turns of the budget: the last ones wait 2 s
        for (int i = 0; i < count; ++i)
            calls.start(base + "/slow", patient_only_on_the_wire);
        int ok = 0;
        std::string first_failure;
        for (auto const& answer : calls.wait()) {
            if (answer && answer->status == 200)
                ++ok;
            else if (first_failure.empty())
                first_failure = answer ? std::to_string(answer->status) : answer.error_text();
        }
        EXPECT_EQ(ok, count) << "first failure: " << first_failure;
    }
    {
        SCOPED_TRACE("waiting for a turn counts toward the total limit");
        Calls calls;
        for (std::size_t i = 0; i < budget; ++i)
            calls.start(base + "/hold");
        ClientOptions brief;
        brief.total_limit = std::chrono::milliseconds(300);
        calls.start(base + "/fast", brief);
        auto const& answers = calls.wait();
        for (std::size_t i = 0; i < budget; ++i)
            EXPECT_TRUE(answers[i]) << answers[i].error_text();
        ASSERT_FALSE(answers.back());
        EXPECT_EQ(answers.back().error_text(), "request failed: operation timed out for url (" + base + "/fast)");
    }
    {
        SCOPED_TRACE("a call that finds no descriptor left says so");
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            taken.push_back(fd);
        auto refused = client()->send_blocking(Request::get(base + "/fast"));
        for (int const fd : taken)
            ::close(fd);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error_text(), "request failed: Too many open files for url (" + base + "/fast)");
        auto again = client()->send_blocking(Request::get(base + "/fast"));
        EXPECT_TRUE(again) << again.error_text();
    }
}

TEST(DescriptorLimit, CallsWaitForADescriptorInsteadOfFailing)
{
    if (char const* base = std::getenv(child_variable)) {
        check_under_the_low_limit(base);
        return;
    }
    LoopbackServer server([](Connection& connection) {
        std::string const target = connection.target();
        if (target == "/slow")
            connection.wait(std::chrono::milliseconds(100));
        else if (target == "/hold")
            connection.wait(std::chrono::milliseconds(1500));
        connection.send(http_response("HTTP/1.1 200 OK", "{}"));
    });
    auto const* const test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string const filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string const variable = std::string(child_variable) + "=" + server.url();
    // Everything the child needs is made before fork(): after it, only calls that are safe there.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    std::vector<char*> arguments{program, const_cast<char*>(filter.c_str()), nullptr};
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit const limit{low_limit, low_limit};
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        ::close(output[0]);
        ::close(output[1]);
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            ::execve(program, arguments.data(), environment.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, std::size_t(got));
    ::close(output[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}

} // namespace
} // namespace qvlt::http
