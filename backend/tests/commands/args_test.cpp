/*
 * Tests read_args, which checks a command's JSON payload against the row's declared arguments. It
 * either gives typed access through text and opt_text, or gives one error text. Arguments are
 * checked in declaration order, and the first failure decides the message. A payload sent as raw
 * bytes fails at the first declared argument.
 */
#include "command_table/command_table.h"

#include <gtest/gtest.h>

using namespace qvlt;

namespace {

// Gives "ok", the exact error text, or "no such command" when the name is not in the table. A
// mistyped command name in a case therefore shows up as that text instead of a null dereference.
std::string read_error(char const* command, char const* args_json)
{
    auto const* row = find_command(command);
    if (!row)
        return "no such command";
    Payload payload{Json::parse(args_json)};
    auto args = read_args(row->name, row->args, payload);
    return args ? "ok" : args.error_text();
}

} // namespace

// Every error has the form "invalid args `key` for command `name`: " followed by either the
// missing-key text or "invalid type: <kind>, expected a <type>". Integers and floats are quoted as
// written, so 2.0 keeps its ".0". Strings are shown JSON-escaped, arrays are called "sequence" and
// objects "map". In the register_device cases, a bad email is reported only once every earlier
// argument is present.
TEST(ArgumentReader, RejectsWithTheExactText)
{
    struct Case {
        char const* why;
        char const* command;
        char const* args;
        char const* error;
    };
    Case const cases[] = {
        {"key absent", "check_health", R"({})",
         "invalid args `base_url` for command `check_health`: command check_health missing required key base_url"},
        {"null for a required text", "check_health", R"({"base_url":null})",
         "invalid args `base_url` for command `check_health`: invalid type: null, expected a string"},
        {"integer for a text", "fetch_config", R"({"base_url":5})",
         "invalid args `base_url` for command `fetch_config`: invalid type: integer `5`, expected a string"},
        {"negative integer", "fetch_config", R"({"base_url":-7})",
         "invalid args `base_url` for command `fetch_config`: invalid type: integer `-7`, expected a string"},
        {"float for a text", "fetch_config", R"({"base_url":1.5})",
         "invalid args `base_url` for command `fetch_config`: invalid type: floating point `1.5`, expected a string"},
        {"whole float keeps its decimal point", "fetch_config", R"({"base_url":2.0})",
         "invalid args `base_url` for command `fetch_config`: invalid type: floating point `2.0`, expected a string"},
        {"boolean for a text", "open_external", R"({"url":true})",
         "invalid args `url` for command `open_external`: invalid type: boolean `true`, expected a string"},
        {"array for a text", "open_external", R"({"url":["x"]})",
         "invalid args `url` for command `open_external`: invalid type: sequence, expected a string"},
        {"object for a text", "open_external", R"({"url":{}})",
         "invalid args `url` for command `open_external`: invalid type: map, expected a string"},
        {"string for a boolean", "set_close_to_tray", R"({"enabled":"true"})",
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"true\", expected a boolean"},
        {"string with quotes and a line break", "set_close_to_tray", R"({"enabled":"a\"b\nc"})",
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"a\\\"b\\nc\", expected a boolean"},
        {"null for a boolean", "set_close_to_tray", R"({"enabled":null})",
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
        {"boolean absent", "set_close_to_tray", R"({})",
         "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled"},
        {"number for an optional text", "fetch_config", R"({"base_url":"u","access_token":"t","region":3})",
         "invalid args `region` for command `fetch_config`: invalid type: integer `3`, expected a string"},
        {"first failing argument in declaration order answers", "register_device", R"({"base_url":"u","email":1})",
         "invalid args `enrollment_token` for command `register_device`: command register_device missing required key "
         "enrollment_token"},
        {"a later argument's type is checked only after the earlier ones", "register_device",
         R"({"base_url":"u","enrollment_token":"e","email":1})",
         "invalid args `email` for command `register_device`: invalid type: integer `1`, expected a string"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_error(c.command, c.args), c.error);
    }
}

// An optional text may be null or absent, keys not declared are ignored, an empty string counts as
// a text, and a command with no arguments reads nothing.
TEST(ArgumentReader, AcceptsWhatTheShellAllows)
{
    struct Case {
        char const* why;
        char const* command;
        char const* args;
    };
    Case const cases[] = {
        {"optional text null", "fetch_config", R"({"base_url":"u","access_token":"t","region":null})"},
        {"optional text absent", "fetch_config", R"({"base_url":"u","access_token":"t"})"},
        {"undeclared keys ignored, also shell-supplied names", "save_profile", R"({"profile":"p","app":1,"state":{}})"},
        {"a command without arguments reads nothing", "generate_keys", R"({"anything":[1,2]})"},
        {"empty text is a text", "open_external", R"({"url":""})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(read_error(c.command, c.args), "ok");
    }
}

// Only sent_as_bytes is set. save_profile fails at `profile`, its first argument, while
// generate_keys passes because it declares no argument to read.
TEST(ArgumentReader, RefusesARawBytesPayloadAtTheFirstArgument)
{
    auto const* row = find_command("save_profile");
    Payload bytes;
    bytes.sent_as_bytes = true;
    EXPECT_EQ(read_args(row->name, row->args, bytes).error_text(),
              "invalid args `profile` for command `save_profile`: command save_profile expected a value for key "
              "profile but the IPC call used a bytes payload");
    auto const* keys = find_command("generate_keys");
    EXPECT_TRUE(read_args(keys->name, keys->args, bytes).ok());
}

// Values come back exactly as sent, with leading and trailing blanks and line breaks kept; an
// optional text that is present is read through opt_text.
TEST(ArgumentReader, KeepsTextUntrimmed)
{
    auto const* row = find_command("save_profile");
    Payload payload{Json::parse(R"({"profile":"  [Interface]\n ","profile_name":" x "})")};
    auto args = read_args(row->name, row->args, payload);
    ASSERT_TRUE(args.ok());
    EXPECT_EQ(args->text("profile"), "  [Interface]\n ");
    EXPECT_EQ(*args->opt_text("profile_name"), " x ");
}
