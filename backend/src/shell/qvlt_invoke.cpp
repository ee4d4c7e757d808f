// qvlt-invoke: runs the real command table without a window, for tests and benchmarks.
//
//   qvlt-invoke NAME 'ARGS-JSON'   one call; prints {"ok":VALUE} or {"err":"TEXT"}
//   qvlt-invoke --bytes NAME       one call whose arguments are a raw-bytes payload
//   qvlt-invoke --stdin            lines {"id":N,"cmd":NAME,"args":{...}} in, answers out as they end;
//                                  a line that is not a request gets {"id":N,"err":"not a request line: ..."}
//                                  and the tool ends with code 2 once every call has answered
//   qvlt-invoke --table            the command table as JSON
//
// Events emitted meanwhile are printed first, one line each: {"event":NAME,"payload":VALUE}.

#include "app_config/app_config.h"
#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "commands/state.h"
#include "platform/program_arguments.h"
#include "platform/system.h"
#include "shell/headless_host.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // Answers given on this thread wait in the output buffer until the reader flushes before its
    // next read; answers from other threads are written at once.
    std::thread::id buffering_thread;

    void answer(Json const& id, bool ok, std::string const& text)
    {
        std::string line = "{";
        if (!id.is_null())
            line += "\"id\":" + to_text(id) + ",";
        line += ok ? "\"ok\":" + text : "\"err\":" + to_text(Json(text));
        line += '}';
        if (std::this_thread::get_id() == buffering_thread)
            host.print_line_buffered(line);
        else
            host.print_line(line);
    }

    void call(std::string name, Payload payload, Json id)
    {
        in_flight.start();
        Invocation invocation{std::move(name), std::move(payload),
                              Reply([this, id = std::move(id)](bool ok, std::string const& text) {
                                  answer(id, ok, text);
                                  in_flight.finish();
                              })};
        if (!dispatch_command(ctx, invocation))
            invocation.reply.reject(not_found_text(invocation.name));
    }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    return pos;
}

// The position after the string whose opening quote is at `pos`, or npos when it does not end.
std::size_t string_end(std::string_view text, std::size_t pos)
{
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\')
            ++pos;
        else if (text[pos] == '"')
            return pos + 1;
    }
    return std::string_view::npos;
}

// The position after the value that starts at `pos`: strings are stepped over whole and brackets
// counted, without recursion, so any depth costs no stack. What lies inside is checked later, by
// the parser of that one value.
std::size_t value_end(std::string_view text, std::size_t pos)
{
    std::size_t depth = 0;
    while (pos < text.size()) {
        char const c = text[pos];
        if (c == '"') {
            pos = string_end(text, pos);
            if (pos == std::string_view::npos || depth == 0)
                return pos;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return pos;
            if (--depth == 0)
                return pos + 1;
        } else if (depth == 0 && (c == ',' || is_space(c))) {
            return pos;
        }
        ++pos;
    }
    return depth == 0 ? pos : std::string_view::npos;
}

// One input line split into its members, each value still as text. The arguments are parsed on
// their own, as the bridge parses the arguments text the page sends, so a line that the bridge
// would answer (a number beyond a double, any depth of nesting) is answered here too.
struct RequestLine {
    Json id; // null when absent or unreadable
    std::string cmd;
    std::string_view args; // empty when absent
    bool bytes = false;
    char const* refusal = nullptr; // why the line is not a request
};

RequestLine split_request(std::string_view text)
{
    RequestLine request;
    bool id_readable = true, have_cmd = false, others_valid = true;
    std::size_t pos = skip_space(text, 0);
    if (pos >= text.size() || text[pos] != '{') {
        request.refusal = "the line is not a JSON object";
        return request;
    }
    pos = skip_space(text, pos + 1);
    bool closed = pos < text.size() && text[pos] == '}';
    if (closed)
        ++pos;
    while (!closed) {
        if (pos >= text.size() || text[pos] != '"')
            break;
        std::size_t const key_end = string_end(text, pos);
        if (key_end == std::string_view::npos)
            break;
        std::string_view key = text.substr(pos + 1, key_end - pos - 2);
        std::string decoded;
        if (key.find('\\') != std::string_view::npos) {
            auto parsed = Json::parse(text.substr(pos, key_end - pos), nullptr, false);
            if (!parsed.is_string())
                break;
            decoded = parsed.get<std::string>();
            key = decoded;
        }
        pos = skip_space(text, key_end);
        if (pos >= text.size() || text[pos] != ':')
            break;
        std::size_t const value_start = skip_space(text, pos + 1);
        std::size_t const end = value_end(text, value_start);
        if (end == std::string_view::npos || end == value_start)
            break;
        std::string_view const value = text.substr(value_start, end - value_start);
        if (key == "args") {
            request.args = value;
        } else if (key == "id") {
            request.id = Json::parse(value, nullptr, false);
            id_readable = !request.id.is_discarded();
            if (!id_readable)
                request.id = nullptr;
        } else if (key == "cmd") {
            auto parsed = value.find('\\') == std::string_view::npos && value.size() >= 2 && value.front() == '"'
                              ? Json(std::string(value.substr(1, value.size() - 2)))
                              : Json::parse(value, nullptr, false);
            have_cmd = parsed.is_string();
            if (have_cmd)
                request.cmd = parsed.get<std::string>();
            else if (parsed.is_discarded())
                others_valid = false;
        } else {
            if (key == "bytes")
                request.bytes = true;
            others_valid = others_valid && Json::accept(value);
        }
        pos = skip_space(text, end);
        if (pos < text.size() && text[pos] == ',') {
            pos = skip_space(text, pos + 1);
            continue;
        }
        if (pos < text.size() && text[pos] == '}') {
            ++pos;
            closed = true;
        }
        break;
    }
    if (!closed || skip_space(text, pos) != text.size() || !id_readable || !others_valid)
        request.refusal = "the line is not JSON";
    else if (!have_cmd)
        request.refusal = "the line has no text `cmd`";
    return request;
}

int run_stdin(Tool& tool)
{
    tool.buffering_thread = std::this_thread::get_id();
    bool refused = false;
    std::string buffer;
    std::size_t begin = 0;
    bool at_end = false;
    char chunk[1 << 16];
    while (true) {
        std::size_t const newline = buffer.find('\n', begin);
        if (newline == std::string::npos && !at_end) {
            // Everything answered so far leaves before the reader waits for more input.
            tool.host.flush();
            buffer.erase(0, begin);
            begin = 0;
            auto const n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                at_end = true;
            else
                buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (newline == std::string::npos && begin >= buffer.size())
            break;
        std::size_t const stop = newline == std::string::npos ? buffer.size() : newline;
        std::string_view line(buffer.data() + begin, stop - begin);
        begin = newline == std::string::npos ? buffer.size() : newline + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (skip_space(line, 0) == line.size())
            continue;
        auto request = split_request(line);
        if (request.refusal) {
            refused = true;
            tool.answer(request.id, false, std::string("not a request line: ") + request.refusal);
            continue;
        }
        Payload payload;
        if (request.bytes) {
            payload.raw_bytes = true;
        } else if (!request.args.empty()) {
            payload.json = Json::parse(request.args, nullptr, false);
            if (payload.json.is_discarded()) {
                tool.in_flight.start();
                tool.answer(request.id, false, "invalid args for command " + request.cmd + ": the arguments are not JSON");
                tool.in_flight.finish();
                continue;
            }
        }
        tool.call(std::move(request.cmd), std::move(payload), std::move(request.id));
    }
    tool.host.flush();
    tool.in_flight.wait_all();
    tool.host.flush();
    return refused ? 2 : 0;
}

} // namespace

int main(int system_argc, char** system_argv)
{
    // UTF-8 on every system: main's own argv is in the ANSI code page on Windows.
    auto arguments = platform::program_arguments(system_argc, system_argv);
    std::vector<char*> pointers;
    for (auto& argument : arguments)
        pointers.push_back(argument.data());
    int const argc = int(pointers.size());
    pointers.push_back(nullptr);
    char** const argv = pointers.data();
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
