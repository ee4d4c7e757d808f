#pragma once
// Helpers for tests of the platform layer and of the bodies that use it: a private temporary
// folder, a folder of fake tools (tests/fakes/fake-tool under the names the program starts), and a
// command context around any System.

#include "app_config/app_config.h"
#include "base/json.h"
#include "command_table/command_table.h"
#include "commands/args.h"
#include "commands/context.h"
#include "commands/host.h"
#include "commands/state.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvlt::testing {

// A new empty folder, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir()
    {
        auto const base = std::filesystem::temp_directory_path() / "qvlt-test-XXXXXX";
        std::string pattern = base.string();
        char const* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::string const& path() const { return m_path; }
    std::string operator/(std::string const& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline unsigned file_mode(std::string const& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// One call recorded by the fake tool.
struct ToolCall {
    std::string tool;
    std::vector<std::string> args;
    std::string cwd;
    bool stdin_empty = false;
};

// A folder "bin" of links to the fake tool and a folder "state" for its script and its record.
// `environment()` is a scripted environment whose PATH holds only "bin".
class FakeTools {
public:
    explicit FakeTools(std::vector<std::string> const& names = {"wireguard.exe", "wg.exe", "sc", "powershell", "xdg-open"})
    {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(state());
        for (auto const& name : names)
            add(name);
    }

    void add(std::string const& name) const
    {
        std::filesystem::create_symlink(std::string(QVLT_SOURCE_DIR) + "/tests/fakes/fake-tool", bin() + "/" + name);
    }
    void remove(std::string const& name) const { std::filesystem::remove(bin() + "/" + name); }

    std::string bin() const { return m_root / "bin"; }
    std::string state() const { return m_root / "state"; }
    std::string home() const { return m_root / "home"; }

    // Answers per tool, in order; see tests/fakes/fake-tool.
    void script(Json const& answers) const { write_file(state() + "/script.json", to_text(answers)); }

    std::vector<ToolCall> calls() const
    {
        std::vector<ToolCall> calls;
        std::ifstream in(state() + "/calls.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto const record = Json::parse(line);
            calls.push_back({record["tool"].get<std::string>(), record["args"].get<std::vector<std::string>>(),
                             record["cwd"].get<std::string>(), record["stdin_empty"].get<bool>()});
        }
        return calls;
    }

    std::map<std::string, std::string> environment() const
    {
        return {{"PATH", bin()}, {"HOME", home()}, {"FAKE_TOOL_DIR", state()}};
    }

    std::string const& root() const { return m_root.path(); }

private:
    TempDir m_root;
};

class NullHost final : public Host {
public:
    void emit_event(std::string const&, Json const&) override {}
    Result<void> notify(std::string const&, std::string const&) override { return {}; }
    void post_to_ui(std::function<void()> job) override { job(); }
    std::vector<std::string> start_arguments() const override { return {}; }
    [[noreturn]] void exit_for_installer(std::function<void()>) override { std::abort(); }
};

// A command context around a System, with the built-in configuration (identifier
// com.quorvelt.desktop).
struct BodyContext {
    explicit BodyContext(platform::System& os) : ctx{config, host, tray_state, app_settings, os} {}

    AppConfig config = build_generated_context();
    NullHost host;
    TrayState tray_state;
    AppSettings app_settings;
    Context ctx;
};

// The real system with a scripted environment: the fake tools on PATH, a private HOME and data
// folder. `with` adds or replaces variables (an empty value removes one).
struct RealSystemFixture {
    explicit RealSystemFixture(std::map<std::string, std::string> const& with = {})
    {
        auto environment = tools.environment();
        environment["XDG_DATA_HOME"] = tools.root() + "/data";
        for (auto const& [name, value] : with) {
            if (value.empty())
                environment.erase(name);
            else
                environment[name] = value;
        }
        os = platform::make_system(environment);
        body = std::make_unique<BodyContext>(*os);
    }

    Context& ctx() { return body->ctx; }
    std::string profile_folder() const { return tools.root() + "/data/com.quorvelt.desktop/wireguard"; }

    FakeTools tools;
    std::unique_ptr<platform::System> os;
    std::unique_ptr<BodyContext> body;
};

// Runs a command's body through the real table row, its arguments read as the shell reads them.
// The answer is the value or the error text.
inline Result<Json> call(Context& ctx, std::string_view name, std::string const& args_json = "{}")
{
    auto const* row = find_command(name);
    EXPECT_NE(row, nullptr) << name;
    if (!row)
        return fail("no such command");
    auto args = read_args(name, row->args, Payload{Json::parse(args_json)});
    if (!args)
        return args.error();
    if (row->body.sync)
        return row->body.sync(ctx, *args);
    return block_on(row->body.async(ctx, *args));
}

// The error text of a failed call, or "<ok: VALUE>" so that a wrong success reads clearly.
inline std::string error_of(Result<Json> const& result)
{
    return result ? "<ok: " + to_text(*result) + ">" : result.error_text();
}

} // namespace qvlt::testing
