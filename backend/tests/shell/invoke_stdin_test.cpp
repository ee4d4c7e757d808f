// qvlt-invoke --stdin: each line is answered as the bridge answers the same call, a line that is
// no request gets its own refusal, and the stream goes on to the end.

#include "base/json.h"
#include "platform/system.h"
#include "support/address_space.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <map>

using namespace qvlt;
using namespace qvlt::testing;

namespace {

// One run's outcome, split so a test can look an answer up by its id or compare all the answers in
// order.
struct StdinRun {
    // The exit code, or the negated signal number when a signal ended the tool (signal 9 gives
    // -9); -1 also stays when the run never started.
    long long exit_code = -1;
    // Keyed by to_text of the id: the number 1 gives the key 1, and the text "ten" keeps its
    // quotes in the key; a repeated id keeps only its last answer.
    std::map<std::string, Json> by_id; // answers with an id, by the id's text
    std::vector<Json> without_id;
    // Every answer re-written through to_text, in the order the tool wrote them.
    std::vector<std::string> lines; // every answer, in the order written
    std::string err;
};

std::string const tool = std::string(QVLT_BUILD_DIR) + "/src/shell/qvlt-invoke";

// Runs the tool on `input`; `faults` (QVLT_FAULTS) arms fault points in it.
StdinRun run_stdin(std::string const& input, std::string const& faults = "")
{
    TempFolder dir;
    // Through a file and a redirection, the tool reads a real end of file after the last byte.
    write_file(dir / "input.jsonl", input);
    // env sets QVLT_FAULTS even when it is empty, and exec puts the tool in the shell's place so
    // the status is the tool's own; $0 is the tool and $1 the input file.
    auto const result = platform::real_system().run_captured(
        {"/usr/bin/env", "QVLT_FAULTS=" + faults, "/bin/sh", "-c", "exec \"$0\" --stdin < \"$1\"", tool, dir / "input.jsonl"});
    StdinRun run;
    if (!result) {
        ADD_FAILURE() << result.error_text();
        return run;
    }
    run.exit_code = result->status.signal ? -result->status.signal : result->status.code;
    run.err = result->err;
    // Splits at line ends. A last piece without a line end is parsed too, and output that ends in
    // a line end gives no empty piece.
    std::size_t start = 0;
    while (start < result->out.size()) {
        auto const end = result->out.find('\n', start);
        auto line = Json::parse(result->out.substr(start, end - start));
        run.lines.push_back(to_text(line));
        if (line.contains("id")) {
            auto const id = to_text(line["id"]);
            run.by_id[id] = std::move(line);
        } else
            run.without_id.push_back(std::move(line));
        start = end == std::string::npos ? result->out.size() : end + 1;
    }
    return run;
}

} // namespace

// Every case sits in one input, one line each, so each refusal must leave the later lines
// answered.
TEST(InvokeStdin, AnswersEachLineAsTheBridgeWouldAndGoesOn)
{
    // deep is 50,000 opening brackets followed by 50,000 closing ones; huge_number is 1 followed
    // by 399 zeros, above the largest double, so it is refused inside the arguments and is
    // unreadable as an id.
    std::string const deep = std::string(50000, '[') + std::string(50000, ']');
    std::string const huge_number = "1" + std::string(399, '0');
    // id is the by_id key, with quotes for a text id, or null when the answer has no id and is
    // matched by its position.
    struct Case {
        char const* why;
        std::string line;
        char const* id;
        char const* answer;
    };
    // Failing arguments name the command, a line that is no request says why, and the id is kept
    // whenever it could be read. In the UTF-8 case the 0xFF byte is at index 46 counted from zero,
    // and the answer reports it as byte 47.
    Case const cases[] = {
        {"arguments nested 50,000 deep", R"({"id":1,"cmd":"get_app_version","args":{"x":)" + deep + "}}", "1",
         R"({"id":1,"ok":"0.1.12"})"},
        {"a number beyond a double in the arguments", R"({"id":2,"cmd":"get_app_version","args":{"x":)" + huge_number + "}}", "2",
         R"({"id":2,"err":"invalid args for command get_app_version: the arguments are not JSON"})"},
        {"arguments that are not JSON", R"({"id":3,"cmd":"open_external","args":{"url":tru}})", "3",
         R"({"id":3,"err":"invalid args for command open_external: the arguments are not JSON"})"},
        {"no cmd", R"({"id":4,"args":{}})", "4", R"({"id":4,"err":"not a request line: the line has no text `cmd`"})"},
        {"cmd not a text", R"({"id":5,"cmd":5})", "5", R"({"id":5,"err":"not a request line: the line has no text `cmd`"})"},
        {"a line cut short", R"({"id":6,"cmd":"get_app_version","args":{})", "6",
         R"({"id":6,"err":"not a request line: the line is not JSON"})"},
        {"trailing text", R"({"id":7,"cmd":"get_app_version"} x)", "7",
         R"({"id":7,"err":"not a request line: the line is not JSON"})"},
        {"an escaped key", R"({"\u0069d":8,"c\u006dd":"get_app_version"})", "8", R"({"id":8,"ok":"0.1.12"})"},
        {"a line after the refused ones", R"({"id":9,"cmd":"get_app_version","args":{}})", "9", R"({"id":9,"ok":"0.1.12"})"},
        {"an unknown command", R"({"id":"ten","cmd":"nope"})", "\"ten\"", R"({"id":"ten","err":"Command nope not found"})"},
        {"members in another order, blanks around", R"( { "args" : { } , "cmd" : "get_app_version" , "id" : 11 } )", "11",
         R"({"id":11,"ok":"0.1.12"})"},
        {"an id beyond a double cannot be read", R"({"id":)" + huge_number + R"(,"cmd":"get_app_version"})", nullptr,
         R"({"err":"not a request line: the line is not JSON"})"},
        {"not an object", "[1,2]", nullptr, R"({"err":"not a request line: the line is not a JSON object"})"},
        {"a JSON text that is not an object", R"("text")", nullptr,
         R"({"err":"not a request line: the line is not a JSON object"})"},
        {"not JSON at all", "not json", nullptr, R"({"err":"not a request line: the line is not JSON"})"},
        {"a byte order mark before a request",
         "\xEF\xBB\xBF"
         R"({"id":12,"cmd":"get_app_version"})",
         "12", R"({"id":12,"err":"not a request line: the line starts with a byte order mark"})"},
        {"invalid UTF-8 inside a string of the arguments", "{\"id\":13,\"cmd\":\"get_app_version\",\"args\":{\"a\":\"\xFF\"}}",
         "13", R"({"id":13,"err":"not a request line: the line holds invalid UTF-8 at byte 47"})"},
    };
    std::string input;
    for (auto const& c : cases)
        input += c.line + "\n";
    // An asynchronous call, answered on its own thread, still answers before the tool ends.
    input += R"({"id":"async","cmd":"check_health","args":{"base_url":"http://127.0.0.1:9"}})"
             "\n";
    auto const run = run_stdin(input);
    EXPECT_EQ(run.exit_code, 2) << "a line was refused; " << run.err;
    // Answers without an id can be matched only by position, so the null-id cases must come out in
    // input order.
    std::size_t next_without_id = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.id) {
            auto const found = run.by_id.find(c.id);
            ASSERT_NE(found, run.by_id.end());
            EXPECT_EQ(to_text(found->second), c.answer);
        } else {
            ASSERT_LT(next_without_id, run.without_id.size());
            EXPECT_EQ(to_text(run.without_id[next_without_id++]), c.answer);
        }
    }
    // The key has quotes because keys are to_text of the id; only that this answer arrived is
    // checked, not what it says.
    EXPECT_TRUE(run.by_id.count("\"async\"")) << "the asynchronous call was answered";
}

// A blank line sits between the two requests, and the last request has no line end. Exit 0 shows
// that neither the blank line nor the unknown command counts as a refused line.
TEST(InvokeStdin, EndsWithZeroWhenEveryLineWasARequest)
{
    auto const run = run_stdin("{\"id\":1,\"cmd\":\"get_app_version\"}\n\n{\"id\":2,\"cmd\":\"nope\"}");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(run.by_id.size(), 2u) << "a last line without its line end is read too";
    EXPECT_EQ(to_text(run.by_id.at("2")), R"({"id":2,"err":"Command nope not found"})");
}

// Each case arms one fault point as Name:count in QVLT_FAULTS and expects exact lines in exact
// order with exit code 0, so a failed allocation never ends the tool.
TEST(InvokeStdin, ACallThatMemoryRunsOutForIsAnsweredAloneAndTheNextWorks)
{
    std::string const version = R"({"cmd":"get_app_version"})";
    // Drops the request's opening brace so the id comes first: line(1, version) gives
    // {"id":1,"cmd":"get_app_version"} and a line end.
    auto const line = [](int id, char const* request) {
        std::string text = request;
        return "{\"id\":" + std::to_string(id) + "," + text.substr(1) + "\n";
    };
    // fetch_edges with a blank url: an asynchronous call, answered from its own thread, and
    // without a request.
    char const* const edges = R"({"cmd":"fetch_edges","args":{"base_url":" "}})";
    // Answer tails without the brace and the id; each case joins one to an id prefix.
    std::string const out_of_memory = R"("err":"command failed: out of memory"})";
    std::string const version_answer = R"("ok":"0.1.12"})";
    struct Case {
        char const* why;
        char const* faults;
        std::string input;
        std::vector<std::string> lines;
    };
    // In the first delivery case answer 1 comes after answer 2, held back until the next delivery.
    // The last answer and the asynchronous one still come out with nothing after them, and the
    // asynchronous one is its blank-url refusal.
    Case const cases[] = {
        {"reading the arguments",
         "ArgumentReading:1",
         line(1, version.c_str()) + line(2, version.c_str()),
         {R"({"id":1,)" + out_of_memory, R"({"id":2,)" + version_answer}},
        {"the text of the answer",
         "AnswerText:1",
         line(1, version.c_str()) + line(2, version.c_str()),
         {R"({"id":1,)" + out_of_memory, R"({"id":2,)" + version_answer}},
        {"an asynchronous call's arguments", "ArgumentReading:1", line(1, edges), {R"({"id":1,)" + out_of_memory}},
        {"an asynchronous call's answer text", "AnswerText:1", line(1, edges), {R"({"id":1,)" + out_of_memory}},
        {"the output line: the answer waits and comes with the next one",
         "SinkDelivery:1",
         line(1, version.c_str()) + line(2, version.c_str()),
         {R"({"id":2,)" + version_answer, R"({"id":1,)" + version_answer}},
        {"the output line of the last answer", "SinkDelivery:1", line(1, version.c_str()), {R"({"id":1,)" + version_answer}},
        {"the output line of an asynchronous answer, which no other answer follows",
         "SinkDelivery:1",
         line(1, edges),
         {R"({"id":1,"err":"control plane url is required"})"}},
        {"a line that finds no memory for a second while nothing is in flight is answered in place",
         "SinkDelivery:1000",
         "{\"id\":\"seven\",\"cmd\":5}\n",
         {R"({"id":"seven",)" + out_of_memory}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case runs a fresh process, so a fault armed in one case cannot reach the next.
        auto const run = run_stdin(c.input, c.faults);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.lines, c.lines);
    }
}

TEST(Invoke, EndsWithOneLineWhenItsOwnThreadCannotStart)
{
    QVLT_SKIP_UNLESS_ADDRESS_SPACE_LIMITS_APPLY();
    // Under a small address space the tool's thread (its 8 MiB stack) is refused. Lower, the
    // dynamic loader cannot map the libraries (127); higher, everything starts. The window between
    // moves with the libraries, so the limits around it are tried in turn.
    TempFolder dir;
    write_file(dir / "input.jsonl", "{\"id\":1,\"cmd\":\"get_app_version\"}\n");
    // Counts the limits at which the tool started but only its thread was refused; the end of the
    // test asks for at least one.
    int refused = 0;
    // 17 limits, from 48 to 80 MB in steps of 2. prlimit takes bytes, so 50 MB becomes 50,000,000.
    for (long long megabytes = 48; megabytes <= 80; megabytes += 2) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        auto const result = platform::real_system().run_captured(
            {"/usr/bin/prlimit", "--as=" + std::to_string(megabytes * 1000000), "--", "/bin/sh", "-c",
             "exec \"$0\" --stdin < \"$1\"", tool, dir / "input.jsonl"});
        ASSERT_TRUE(result) << result.error_text();
        EXPECT_EQ(result->status.signal, 0) << result->err;
        auto const code = result->status.code;
        // The allowed outcomes are a full run, the tool's own start-up refusal, or the loader's
        // failure; any other code fails.
        EXPECT_TRUE(code == 0 || code == 1 || code == 127) << code << ": " << result->err;
        if (code == 1) {
            // Just above the loader's limit, memory itself runs out before the thread is asked for,
            // even before main; a library's own start-up may then have written a line first.
            std::string_view const err = result->err;
            // Counts as a thread refusal only when nothing else is on standard error.
            bool const thread = err == "qvlt-invoke failed to start: Resource temporarily unavailable\n";
            refused += thread;
            EXPECT_TRUE(thread || err.ends_with("qvlt-invoke failed to start: out of memory\n")) << err;
            EXPECT_EQ(result->out, "");
        }
        if (code == 0) {
            // A run that started answers its one request exactly once.
            EXPECT_EQ(result->out, "{\"id\":1,\"ok\":\"0.1.12\"}\n");
        }
    }
    EXPECT_GT(refused, 0) << "no limit refused the thread alone";
}
