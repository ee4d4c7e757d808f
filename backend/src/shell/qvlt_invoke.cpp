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
//
// When memory runs out, the call it ran out for is answered with "command failed: out of memory"
// and the others go on. An answer whose line cannot be made waits and is written once memory frees
// (with the next answer, or by the host's thread within 100 ms); a line that cannot be read for
// lack of memory is read again once a call in flight has ended.
// When the tool's own thread cannot start, it writes "qvlt-invoke failed to start: <the system's
// text>" to standard error and ends with code 1.
//
// For tests, QVLT_FAULTS=POINT:COUNT,... (for example SinkDelivery:1) arms the fault points of
// base/fault_points.h before anything runs.

#include "app_config/app_config.h"
#include "base/fault_points.h"
#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "commands/json_release.h"
#include "commands/state.h"
#include "platform/program_arguments.h"
#include "platform/system.h"
#include "shell/headless_host.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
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

using namespace std::chrono_literals;

// Counts calls in flight so the tool can wait for the last answer before it exits. A call whose
// answer is kept for lack of memory is still in flight.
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
        ++m_finished;
        m_done.notify_all();
    }
    bool any()
    {
        std::lock_guard lock(m_lock);
        return m_count > 0;
    }
    // True once no call is in flight, false when `timeout` passed first.
    bool wait_all_for(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_lock);
        return m_done.wait_for(lock, timeout, [this] { return m_count == 0; });
    }
    // Waits until a call ends, at most `timeout`. False at once when no call is in flight.
    bool wait_one_for(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_lock);
        if (m_count == 0)
            return false;
        auto const seen = m_finished;
        m_done.wait_for(lock, timeout, [&] { return m_finished != seen; });
        return true;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    int m_count = 0;
    unsigned long m_finished = 0;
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

    // The sink of every call. The whole line is made before any of it is written, so running out
    // of memory here writes nothing, and the call's Reply keeps the answer for later. The line is
    // sized once: an answer may be a 12 MB edge list, and joining it in steps would hold a copy of
    // it and a line grown to twice its size beside the answer itself.
    void answer(Json const& id, bool ok, std::string const& text)
    {
        fault::pass(fault::Point::SinkDelivery);
        std::string const id_text = id.is_null() ? std::string() : to_text(id);
        std::string const err_text = ok ? std::string() : to_text(Json(text));
        std::string const& value = ok ? text : err_text;
        std::string line;
        line.reserve(value.size() + id_text.size() + 16);
        line += '{';
        if (!id.is_null())
            line.append("\"id\":").append(id_text).append(",");
        line.append(ok ? "\"ok\":" : "\"err\":").append(value);
        line += '}';
        write(line);
    }

    // The out-of-memory answer of a line that could not be read at all, with the id found in its
    // text (see plain_id) or none: made in place, since memory is what ran out.
    void answer_out_of_memory(std::string_view id)
    {
        char line[256];
        std::size_t size = 0;
        auto const put = [&](std::string_view part) {
            part = part.substr(0, sizeof line - size);
            std::memcpy(line + size, part.data(), part.size());
            size += part.size();
        };
        put("{");
        if (!id.empty()) {
            put("\"id\":");
            put(id);
            put(",");
        }
        put("\"err\":\"");
        put(out_of_memory_text());
        put("\"}");
        write(std::string_view(line, size));
    }

    void write(std::string_view line)
    {
        if (std::this_thread::get_id() == buffering_thread)
            host.print_line_buffered(line);
        else
            host.print_line(line);
    }

    // Dispatches one call. False when memory ran out before the call was taken: nothing was
    // answered then, and the line can be read again.
    bool call(std::string name, Payload payload, Json id)
    {
        std::optional<Reply> reply;
        try {
            reply.emplace([this, id = std::move(id)](bool ok, std::string const& text) {
                answer(id, ok, text);
                in_flight.finish();
            });
        } catch (std::bad_alloc const&) {
            release_json(payload.json);
            return false;
        }
        in_flight.start();
        Invocation invocation{std::move(name), std::move(payload), std::move(*reply)};
        try {
            if (!dispatch_command(ctx, invocation))
                invocation.reply.reject(not_found_text(invocation.name));
        } catch (std::bad_alloc const&) {
            invocation.reply.reject_out_of_memory();
        }
        release_json(invocation.args.json);
        return true;
    }

    // Called when memory ran out on the reading side: waits a little for a call to end (its memory
    // goes with it), writing the answers kept meanwhile. False when no call is in flight and a
    // second has passed in such waits already: nothing is left that would free memory.
    bool wait_for_memory(int& attempts)
    {
        deliver_kept_answers();
        host.flush();
        if (in_flight.wait_one_for(50ms))
            return true;
        if (++attempts > 20)
            return false;
        std::this_thread::sleep_for(50ms);
        return true;
    }

    // Waits for every call to be answered, writing the answers kept for lack of memory meanwhile.
    void wait_all()
    {
        host.flush();
        while (!in_flight.wait_all_for(50ms)) {
            deliver_kept_answers();
            host.flush();
        }
        host.flush();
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
        request.refusal = Json::accept(text) ? "the line is not a JSON object" : "the line is not JSON";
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

// The text of the line's top-level "id" when it is a plain integer or a string of printable ASCII
// without escapes, else empty: the id an answer can carry when memory was too short to read the
// line. Takes no memory.
std::string_view plain_id(std::string_view text)
{
    std::size_t pos = skip_space(text, 0);
    if (pos >= text.size() || text[pos] != '{')
        return {};
    pos = skip_space(text, pos + 1);
    while (pos < text.size() && text[pos] == '"') {
        std::size_t const key_end = string_end(text, pos);
        if (key_end == std::string_view::npos)
            return {};
        std::string_view const key = text.substr(pos, key_end - pos);
        pos = skip_space(text, key_end);
        if (pos >= text.size() || text[pos] != ':')
            return {};
        std::size_t const value_start = skip_space(text, pos + 1);
        std::size_t const end = value_end(text, value_start);
        if (end == std::string_view::npos || end == value_start)
            return {};
        std::string_view const value = text.substr(value_start, end - value_start);
        if (key == "\"id\"") {
            bool plain = value.size() <= 64;
            if (value.front() == '"') {
                plain = plain && value.size() >= 2 && value.back() == '"';
                for (std::size_t i = 1; plain && i + 1 < value.size(); ++i)
                    plain = value[i] >= 0x20 && value[i] < 0x7f && value[i] != '\\';
            } else {
                std::string_view const digits = value.front() == '-' ? value.substr(1) : value;
                plain = plain && !digits.empty() && digits.size() <= 15;
                for (std::size_t i = 0; plain && i < digits.size(); ++i)
                    plain = digits[i] >= '0' && digits[i] <= '9';
            }
            return plain ? value : std::string_view{};
        }
        pos = skip_space(text, end);
        if (pos >= text.size() || text[pos] != ',')
            return {};
        pos = skip_space(text, pos + 1);
    }
    return {};
}

enum class LineOutcome { Answered, Refused, OutOfMemory };

LineOutcome take_line(Tool& tool, std::string_view line)
{
    try {
        auto request = split_request(line);
        if (request.refusal) {
            tool.answer(request.id, false, std::string("not a request line: ") + request.refusal);
            return LineOutcome::Refused;
        }
        Payload payload;
        if (request.bytes) {
            payload.raw_bytes = true;
        } else if (!request.args.empty()) {
            payload.json = Json::parse(request.args, nullptr, false);
            if (payload.json.is_discarded()) {
                tool.answer(request.id, false, "invalid args for command " + request.cmd + ": the arguments are not JSON");
                return LineOutcome::Answered;
            }
        }
        if (tool.call(std::move(request.cmd), std::move(payload), std::move(request.id)))
            return LineOutcome::Answered;
    } catch (std::bad_alloc const&) {}
    return LineOutcome::OutOfMemory;
}

int run_stdin(Tool& tool)
{
    tool.buffering_thread = std::this_thread::get_id();
    bool refused = false;
    std::string buffer;
    std::size_t begin = 0;
    bool at_end = false;
    // The rest of a line that did not fit in the memory left is being passed over.
    bool skipping = false;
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
            if (n <= 0) {
                at_end = true;
                continue;
            }
            std::string_view input(chunk, static_cast<std::size_t>(n));
            if (skipping) {
                auto const end = input.find('\n');
                if (end == std::string_view::npos)
                    continue;
                input.remove_prefix(end + 1);
                skipping = false;
            }
            for (int attempts = 0;;) {
                try {
                    buffer.append(input);
                    break;
                } catch (std::bad_alloc const&) {}
                if (tool.wait_for_memory(attempts))
                    continue;
                // Even the line read so far does not fit, and no call is left to free memory.
                tool.answer_out_of_memory(plain_id(buffer));
                buffer.clear();
                auto const end = input.find('\n');
                skipping = end == std::string_view::npos;
                if (skipping)
                    break;
                input.remove_prefix(end + 1);
                attempts = 0;
            }
            continue;
        }
        if (newline == std::string::npos && begin >= buffer.size())
            break;
        std::size_t const stop = newline == std::string::npos ? buffer.size() : newline;
        std::string_view line(buffer.data() + begin, stop - begin);
        std::size_t const next = newline == std::string::npos ? buffer.size() : newline + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (skip_space(line, 0) != line.size()) {
            auto outcome = take_line(tool, line);
            for (int attempts = 0; outcome == LineOutcome::OutOfMemory;) {
                if (!tool.wait_for_memory(attempts)) {
                    tool.answer_out_of_memory(plain_id(line));
                    break;
                }
                outcome = take_line(tool, line);
            }
            refused = refused || outcome == LineOutcome::Refused;
        }
        begin = next;
    }
    tool.wait_all();
    return refused ? 2 : 0;
}

// Arms the fault points that QVLT_FAULTS names; false when it names one that does not exist.
bool arm_fault_points(char const* setting)
{
    struct Named {
        std::string_view name;
        fault::Point point;
    };
    static constexpr Named points[] = {
        {"EngineIntake", fault::Point::EngineIntake},       {"RequestSetup", fault::Point::RequestSetup},
        {"ArgumentReading", fault::Point::ArgumentReading}, {"AnswerText", fault::Point::AnswerText},
        {"SinkDelivery", fault::Point::SinkDelivery},
    };
    std::string_view rest = setting ? setting : "";
    while (!rest.empty()) {
        auto const comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        auto const colon = item.find(':');
        std::string_view const name = item.substr(0, colon);
        int const times = colon == std::string_view::npos ? 1 : std::atoi(std::string(item.substr(colon + 1)).c_str());
        bool found = false;
        for (auto const& point : points)
            if (point.name == name) {
                fault::arm(point.point, times);
                found = true;
            }
        if (!found) {
            std::cerr << "qvlt-invoke: QVLT_FAULTS names no fault point `" << name << "`\n";
            return false;
        }
    }
    return true;
}

// "qvlt-invoke failed to start: <the system's text>", written piece by piece on standard error:
// memory may be what ran out.
int start_failure(std::exception const& error)
{
    bool const out_of_memory = dynamic_cast<std::bad_alloc const*>(&error) != nullptr;
    std::fputs("qvlt-invoke failed to start: ", stderr);
    std::fputs(out_of_memory ? "out of memory" : error.what(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

} // namespace

// The C++ runtime sets aside its room for exceptions as the process loads. Under a very small
// address space even that is refused, and then a throw during start-up (the texts made before main
// runs included) ends the process through std::terminate instead of reaching a handler: until the
// tool runs, that too ends in one line and exit code 1. Set before every other initialisation.
[[noreturn]] static void start_up_terminated()
{
    std::fputs("qvlt-invoke failed to start: out of memory\n", stderr);
    std::_Exit(1);
}

static struct StartUpTerminate {
    std::terminate_handler previous = std::set_terminate(start_up_terminated);
} start_up_terminate __attribute__((init_priority(101)));

int main(int system_argc, char** system_argv)
{
    // UTF-8 on every system: main's own argv is in the ANSI code page on Windows.
    std::vector<std::string> arguments;
    std::vector<char*> pointers;
    try {
        arguments = platform::program_arguments(system_argc, system_argv);
        for (auto& argument : arguments)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
    } catch (std::exception const& error) {
        return start_failure(error);
    }
    int const argc = int(pointers.size()) - 1;
    char** const argv = pointers.data();
    if (!arm_fault_points(std::getenv("QVLT_FAULTS")))
        return 2;
    if (argc < 2)
        return usage();
    std::string_view const first = argv[1];
    if (first == "--table") {
        std::cout << to_text(describe_command_table()) << "\n";
        return 0;
    }
    std::optional<Tool> tool;
    Payload payload;
    try {
        tool.emplace();
        if (first != "--stdin" && first != "--bytes" && argc == 3)
            payload.json = Json::parse(argv[2], nullptr, false);
    } catch (std::exception const& error) {
        return start_failure(error);
    }
    std::set_terminate(start_up_terminate.previous);
    if (first == "--stdin")
        return argc == 2 ? run_stdin(*tool) : usage();
    std::string_view name = first;
    if (first == "--bytes") {
        if (argc != 3)
            return usage();
        name = argv[2];
        payload.raw_bytes = true;
    } else if (argc == 3) {
        if (payload.json.is_discarded())
            return usage();
    } else if (argc != 2) {
        return usage();
    }
    bool taken = false;
    try {
        taken = tool->call(std::string(name), std::move(payload), Json(nullptr));
    } catch (std::bad_alloc const&) {}
    if (!taken)
        tool->answer_out_of_memory({});
    tool->wait_all();
    return 0;
}
