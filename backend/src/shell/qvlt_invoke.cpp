// qvlt-invoke: runs the real command table without a window, for tests and benchmarks.
//
//   qvlt-invoke NAME 'ARGS-JSON'   one call; prints {"ok":VALUE} or {"err":"TEXT"}
//   qvlt-invoke --bytes NAME       one call whose arguments are a raw-bytes payload
//   qvlt-invoke --stdin            lines {"id":N,"cmd":NAME,"args":{...}} in, answers out as they end
//   qvlt-invoke --table            the command table as JSON
//
// Events emitted meanwhile are printed first, one line each: {"event":NAME,"payload":VALUE}.

#include "app_config/app_config.h"
#include "platform/system.h"
#include "shell/command_table.h"
#include "shell/headless_host.h"
#include "shell/state.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

using namespace qvlt;

namespace {

int usage()
{
    std::cerr << "usage: qvlt-invoke NAME [ARGS-JSON] | --bytes NAME | --stdin | --table\n";
    return 2;
}

// Counts calls in flight so the tool can wait for the last answer before it exits.
class InFlight {
public:
    void start()
    {
        std::lock_guard lock(m_lock);
        ++m_count;
    }
    void finish()
    {
        std::lock_guard lock(m_lock);
        --m_count;
        m_done.notify_all();
    }
    void wait_all()
    {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [this] { return m_count == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    int m_count = 0;
};

struct Tool {
    AppConfig config = context_thread_body();
    HeadlessHost host;
    TrayState tray_state; // no window, so no tray icon: as if building it had failed
    AppSettings app_settings;
    Context ctx{config, host, tray_state, app_settings, platform::real_system()};
    InFlight in_flight;

    void call(std::string name, Payload payload, Json id)
    {
        in_flight.start();
        Invocation invocation{name, std::move(payload), Reply([this, id](bool ok, std::string const& text) {
                                  std::string line = "{";
                                  if (!id.is_null())
                                      line += "\"id\":" + to_text(id) + ",";
                                  line += ok ? "\"ok\":" + text : "\"err\":" + to_text(Json(text));
                                  host.print_line(line + "}");
                                  in_flight.finish();
                              })};
        if (!dispatch_command(ctx, invocation))
            invocation.reply.reject(not_found_text(name));
    }
};

int run_stdin(Tool& tool)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        auto request = Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            std::cerr << "qvlt-invoke: not a request line: " << line << "\n";
            return 2;
        }
        Payload payload;
        if (request.contains("bytes"))
            payload.raw_bytes = true;
        else if (request.contains("args"))
            payload.json = request["args"];
        tool.call(request["cmd"].get<std::string>(), std::move(payload), request.value("id", Json(nullptr)));
    }
    tool.in_flight.wait_all();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string const first = argv[1];
    if (first == "--table") {
        std::cout << to_text(describe_command_table()) << "\n";
        return 0;
    }
    Tool tool;
    if (first == "--stdin")
        return argc == 2 ? run_stdin(tool) : usage();
    Payload payload;
    std::string name = first;
    if (first == "--bytes") {
        if (argc != 3)
            return usage();
        name = argv[2];
        payload.raw_bytes = true;
    } else if (argc == 3) {
        payload.json = Json::parse(argv[2], nullptr, false);
        if (payload.json.is_discarded())
            return usage();
    } else if (argc != 2) {
        return usage();
    }
    tool.call(name, std::move(payload), Json(nullptr));
    tool.in_flight.wait_all();
    return 0;
}
