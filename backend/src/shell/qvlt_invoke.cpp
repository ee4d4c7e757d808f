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
// and the others go on. An answer whose line cannot be made is kept and written once memory frees
// (with the next answer, or by the host's thread within kept_answer_retry, commands/command.h); a
// line that cannot be read for lack of memory is read again once a call in flight has ended.
// When the tool's own thread cannot start, it writes "qvlt-invoke failed to start: <the system's
// text>" to standard error and ends with code 1.
//
// For tests, QVLT_FAULTS=POINT:COUNT,... (for example SinkDelivery:1) arms the fault points of
// base/fault_points.h before anything runs.

#include "app_config/app_config.h"
#include "async/async_runtime.h"
#include "base/fault_points.h"
#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "commands/state.h"
#include "platform/large_blocks.h"
#include "platform/program_arguments.h"
#include "platform/resource_limits.h"
#include "platform/standard_streams.h"
#include "platform/system.h"
#include "shell/fault_arming.h"
#include "shell/headless_host.h"
#include "shell/request_line.h"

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
#include <span>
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

    // The sink of every call. What the line needs made (the id's text, an error's escaped text) is
    // made before any of it is written, so running out of memory here writes nothing, and the
    // call's answer is kept for later. The answer's own text is written as it is.
    void answer(Json const& id, Reply::Outcome outcome, std::string_view text)
    {
        fault::pass(fault::Point::SinkDelivery);
        write_answer(id.is_null() ? std::string() : to_text(id), outcome, text);
    }

    void answer(Json const& id, bool ok, std::string const& text)
    {
        answer(id, ok ? Reply::Outcome::Ok : Reply::Outcome::Error, text);
    }

    // The out-of-memory answer of a line that could not be read at all, with the id found in its
    // text (see plain_id) or none. Takes no memory.
    void answer_out_of_memory(std::string_view id) { write_answer(id, Reply::Outcome::OutOfMemory, out_of_memory_text()); }

    // {"id":ID,"ok":TEXT} or {"id":ID,"err":"TEXT"}, "id" left out when `id` is empty: written in
    // parts, so the answer's text is never joined to the rest of the line. An error text that needs
    // no escaping (the out-of-memory one among them) takes no memory.
    void write_answer(std::string_view id, Reply::Outcome outcome, std::string_view text)
    {
        std::string escaped;
        std::string_view parts[8];
        std::size_t count = 0;
        parts[count++] = "{";
        if (!id.empty()) {
            parts[count++] = "\"id\":";
            parts[count++] = id;
            parts[count++] = ",";
        }
        if (outcome == Reply::Outcome::Ok) {
            parts[count++] = "\"ok\":";
            parts[count++] = text;
        } else if (needs_escaping(text)) {
            escaped = to_text(Json(std::string(text)));
            parts[count++] = "\"err\":";
            parts[count++] = escaped;
        } else {
            parts[count++] = "\"err\":\"";
            parts[count++] = text;
            parts[count++] = "\"";
        }
        parts[count++] = "}";
        host.print_line(std::span(parts, count), std::this_thread::get_id() == buffering_thread);
    }

    // Whether the JSON string of `text` differs from `"` text `"`: anything outside printable ASCII
    // goes through the JSON writer, which also replaces invalid UTF-8.
    static bool needs_escaping(std::string_view text)
    {
        for (unsigned char const c : text)
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\')
                return true;
        return false;
    }

    // Dispatches one call. False when memory ran out before the call was taken: nothing was
    // answered then, and the line can be read again.
    bool call(std::string name, Payload payload, Json id)
    {
        std::optional<Reply> reply;
        try {
            reply.emplace([this, id = std::move(id)](Reply::Answer& given) {
                answer(id, given.outcome(), given.text());
                in_flight.finish();
            });
        } catch (std::bad_alloc const&) {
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
        return true;
    }

    // Called when memory ran out on the reading side: waits for a call to end (its memory goes
    // with it) at most kept_answer_retry, writing the answers kept meanwhile. False when no call is
    // in flight and a second has passed in such waits already: nothing is left that would free
    // memory.
    bool wait_for_memory(int& attempts)
    {
        deliver_kept_answers();
        host.flush();
        if (in_flight.wait_one_for(kept_answer_retry))
            return true;
        if (++attempts > int(std::chrono::seconds(1) / kept_answer_retry))
            return false;
        std::this_thread::sleep_for(kept_answer_retry);
        return true;
    }

    // Waits for every call to be answered, writing the answers kept for lack of memory meanwhile.
    void wait_all()
    {
        host.flush();
        while (!in_flight.wait_all_for(kept_answer_retry)) {
            deliver_kept_answers();
            host.flush();
        }
        host.flush();
    }
};

enum class LineOutcome { Answered, Refused, OutOfMemory };

LineOutcome take_line(Tool& tool, std::string_view line)
{
    try {
        auto request = split_request(line);
        if (!request.refusal.empty()) {
            tool.answer(request.id, false, "not a request line: " + request.refusal);
            return LineOutcome::Refused;
        }
        Payload payload;
        if (request.bytes) {
            payload.sent_as_bytes = true;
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

// Reads --stdin line by line and hands each line to take_line. Memory may run out at two places:
// while a read is kept (the line read so far does not fit) and while a whole line is taken. Both
// wait for calls in flight to end, their memory going with them, and try again; when nothing is
// left that would free memory, that one line is answered in place and reading goes on.
class StdinReader {
public:
    explicit StdinReader(Tool& tool) : m_tool(tool) { tool.buffering_thread = std::this_thread::get_id(); }

    // 2 once a line was refused, else 0; returns when every call has answered.
    int run()
    {
        while (auto const line = next_line())
            take(*line);
        m_tool.wait_all();
        return m_refused ? 2 : 0;
    }

private:
    // The next line, without its line end and a CR before it; the last one needs no line end.
    // Nothing at the end of input. The view lasts until the next call.
    std::optional<std::string_view> next_line()
    {
        while (true) {
            // The search goes on where the last one stopped, so a long line costs one pass.
            auto const newline = m_buffer.find('\n', m_searched);
            if (newline != std::string::npos)
                return cut_line(newline, newline + 1);
            m_searched = m_buffer.size();
            if (m_at_end)
                return m_begin < m_buffer.size() ? cut_line(m_buffer.size(), m_buffer.size()) : std::optional<std::string_view>();
            read_more();
        }
    }

    std::string_view cut_line(std::size_t stop, std::size_t next)
    {
        std::string_view line(m_buffer.data() + m_begin, stop - m_begin);
        m_begin = m_searched = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

    void read_more()
    {
        // Everything answered so far leaves before the reader waits for more input.
        m_tool.host.flush();
        m_buffer.erase(0, m_begin);
        m_searched -= m_begin;
        m_begin = 0;
        auto const n = ::read(0, m_chunk, sizeof m_chunk);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            m_at_end = true;
            return;
        }
        std::string_view input(m_chunk, static_cast<std::size_t>(n));
        if (m_skipping) {
            auto const end = input.find('\n');
            if (end == std::string_view::npos)
                return;
            input.remove_prefix(end + 1);
            m_skipping = false;
        }
        keep(input);
    }

    // Appends what was read to the line being read. When even that does not fit and no call is
    // left to free memory, the line so far is answered in place and the rest of it, up to its line
    // end, is passed over; what follows that line end is kept as the next line.
    void keep(std::string_view input)
    {
        int attempts = 0;
        while (!append(input)) {
            if (m_tool.wait_for_memory(attempts))
                continue;
            m_tool.answer_out_of_memory(plain_id(m_buffer));
            m_buffer.clear();
            m_searched = 0;
            auto const end = input.find('\n');
            if (end == std::string_view::npos) {
                m_skipping = true;
                return;
            }
            input.remove_prefix(end + 1);
            attempts = 0;
        }
    }

    bool append(std::string_view input)
    {
        try {
            m_buffer.append(input);
            return true;
        } catch (std::bad_alloc const&) {
            return false;
        }
    }

    // Takes one line; a blank one is passed over. When memory stays short, the line is answered
    // in place.
    void take(std::string_view line)
    {
        if (is_blank_line(line))
            return;
        int attempts = 0;
        // With no other line read yet, this thread only waits for the call's answer: the call runs
        // on it as far as it can (AsyncRuntime::LentThread), sparing two hand-offs between threads.
        std::optional<AsyncRuntime::LentThread> lent;
        if (m_begin == m_buffer.size())
            lent.emplace();
        auto outcome = take_line(m_tool, line);
        while (outcome == LineOutcome::OutOfMemory) {
            if (!m_tool.wait_for_memory(attempts)) {
                m_tool.answer_out_of_memory(plain_id(line));
                return;
            }
            outcome = take_line(m_tool, line);
        }
        m_refused = m_refused || outcome == LineOutcome::Refused;
    }

    Tool& m_tool;
    std::string m_buffer;
    std::size_t m_begin = 0; // where the line not yet taken starts
    std::size_t m_searched = 0; // no line end lies between m_begin and here
    bool m_at_end = false;
    bool m_skipping = false; // the rest of a line that did not fit in the memory left is passed over
    bool m_refused = false;
    char m_chunk[1 << 16];
};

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
    // Under `ulimit -f` a save past the limit answers "File too large" instead of ending the tool.
    platform::ignore_file_size_signal();
    // Large bodies are kept as the program keeps them.
    (void)platform::keep_large_blocks_apart();
    // Started with standard output closed, the first socket made (curl's wake-up pair) would be
    // descriptor 1 and receive the answers: a closed standard stream becomes the null device first.
    if (!platform::open_closed_standard_streams()) {
        std::fputs("qvlt-invoke failed to start: cannot open the null device\n", stderr);
        return 1;
    }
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
    if (auto const refused = arm_fault_points(std::getenv("QVLT_FAULTS"))) {
        std::cerr << "qvlt-invoke: " << *refused << "\n";
        return 2;
    }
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
        return argc == 2 ? StdinReader(*tool).run() : usage();
    std::string_view name = first;
    if (first == "--bytes") {
        if (argc != 3)
            return usage();
        name = argv[2];
        payload.sent_as_bytes = true;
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
