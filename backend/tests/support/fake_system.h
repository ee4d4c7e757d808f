#pragma once
// A System that touches nothing: it answers from what the test set up and records every program it
// is asked to run. For rules that must hold on Windows too (paths, search order, exit codes such as
// 1060 that POSIX cannot produce).

#include "platform/system.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvlt::testing {

class FakeSystem final : public platform::System {
public:
    explicit FakeSystem(platform::PathStyle style = platform::PathStyle::Windows) : style(style) {}

    // Set up by the test.
    platform::PathStyle style;
    std::map<std::string, std::string> environment;
    std::set<std::string> existing; // paths that exist
    std::map<std::string, std::string> programs; // bare name -> path found by the program search
    std::deque<Result<platform::ProcessResult>> runs; // answers of run_captured, in order
    std::deque<Result<platform::ExitStatus>> opens; // answers of open_folder, in order
    Result<std::string> data_dir = std::string("C:\\Users\\u\\AppData\\Roaming\\com.quorvelt.desktop");
    Result<void> directories_answer{};
    Result<void> write_answer{};
    Result<void> random_answer{};
    std::optional<platform::InternetSettings> internet;
    // Run before internet_settings() and process_id() answer: a test can make them throw, as a
    // failing allocation would.
    std::function<void()> before_internet_settings;
    std::function<void()> before_process_id;
    // Processes: every id runs, with no known start, unless the test says otherwise; so nothing
    // named after a process is taken for left behind by accident.
    std::uint32_t own_process_id = 4242;
    std::set<std::uint32_t> ended_processes;
    std::map<std::uint32_t, std::chrono::system_clock::time_point> process_starts;

    // Recorded.
    mutable std::vector<std::string> existence_checks;
    std::vector<std::vector<std::string>> ran;
    std::vector<bool> ran_without_window; // per entry of `ran`: started through run_console_tool
    std::vector<std::string> opened;
    std::vector<std::string> created;
    std::map<std::string, std::string> written;

    platform::PathStyle path_style() const override { return style; }

    std::optional<platform::InternetSettings> internet_settings() const override
    {
        if (before_internet_settings)
            before_internet_settings();
        return internet;
    }

    std::uint32_t process_id() const override
    {
        if (before_process_id)
            before_process_id();
        return own_process_id;
    }

    std::optional<platform::RunningProcess> running_process(std::uint32_t pid) const override
    {
        if (ended_processes.count(pid))
            return std::nullopt;
        platform::RunningProcess found;
        if (auto const start = process_starts.find(pid); start != process_starts.end())
            found.started = start->second;
        return found;
    }

    std::optional<std::string> env(std::string_view name) const override
    {
        auto const found = environment.find(std::string(name));
        if (found == environment.end())
            return std::nullopt;
        return found->second;
    }

    Result<platform::ProcessResult> run_console_tool(std::vector<std::string> const& argv) override
    {
        auto answer = run_captured(argv);
        ran_without_window.back() = true;
        return answer;
    }

    Result<platform::ProcessResult> run_captured(std::vector<std::string> const& argv) override
    {
        ran.push_back(argv);
        ran_without_window.resize(ran.size(), false);
        if (runs.empty())
            return fail("unexpected run of " + argv[0]);
        auto answer = std::move(runs.front());
        runs.pop_front();
        return answer;
    }

    Result<platform::ExitStatus> run_inherited(std::vector<std::string> const& argv) override
    {
        ran.push_back(argv);
        ran_without_window.resize(ran.size(), false);
        return fail("unexpected inherited run of " + argv[0]);
    }

    Result<void> spawn_detached(std::vector<std::string> const& argv) override
    {
        ran.push_back(argv);
        ran_without_window.resize(ran.size(), false);
        return {};
    }

    Result<void> open_with_system(std::string const& target) override
    {
        opened.push_back(target);
        return {};
    }

    Result<platform::ExitStatus> open_folder(std::string const& path) override
    {
        opened.push_back(path);
        if (opens.empty())
            return platform::ExitStatus{};
        auto answer = std::move(opens.front());
        opens.pop_front();
        return answer;
    }

    std::optional<std::string> find_program(std::string_view name) const override
    {
        auto const found = programs.find(std::string(name));
        if (found == programs.end())
            return std::nullopt;
        return found->second;
    }

    std::string not_found_text() const override { return "The system cannot find the file specified. (os error 2)"; }

    Result<std::string> app_data_dir(std::string_view) const override { return data_dir; }

    std::string path_text(std::string const& path) const override { return path; }

    bool path_exists(std::string const& path) const override
    {
        existence_checks.push_back(path);
        return existing.count(path) > 0;
    }

    Result<void> create_directories(std::string const& path) override
    {
        created.push_back(path);
        return directories_answer;
    }

    Result<void> write_private_file(std::string const& path, std::string_view bytes) override
    {
        if (write_answer)
            written[path] = std::string(bytes);
        return write_answer;
    }

    Result<void> random_bytes(std::span<unsigned char> out) override
    {
        if (!random_answer)
            return random_answer;
        for (auto& byte : out)
            byte = next_random++;
        return {};
    }

    Result<std::string> protect_data(std::string_view, std::string_view bytes) override { return "P" + std::string(bytes); }
    Result<std::string> unprotect_data(std::string_view, std::string_view blob) override { return std::string(blob.substr(1)); }

    unsigned char next_random = 0;
};

inline platform::ProcessResult exited(long long code, std::string out = {}, std::string err = {})
{
    platform::ProcessResult result;
    result.status.code = code;
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
}

} // namespace qvlt::testing
