#pragma once
// The fake tools (tests/fakes/fake-tool under the names the program starts) in a private folder, and
// the real System run against them with a scripted environment.

#include "base/json.h"
#include "platform/system.h"
#include "support/invoke.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qvlt::testing {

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
    TempFolder m_root;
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

} // namespace qvlt::testing
