// The extension registry: argument texts wrapped and decoded, "null" when no extension answers, and extension
// events logged and handed to a real Lua state's _event.
#include <gtest/gtest.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <string>

#include "ext_header.h"
#include "mods_testutil.h"

namespace {

// Every row asks an action no extension handles, so each answer is "null"; the rows differ only in
// what the argument text makes the registry print.
TEST(ExtRegistry, CallsNobodyAnswers) {
    struct Row {
        const char *name;
        std::string action;
        std::string data;
        std::string answer;
        std::string log; // a text the log must hold, "" for a silent call
    };
    // The rows that are not JSON ("]", "]]", "{", "[1") each expect their syntax line in the log.
    // Empty, blank and comment-only texts expect a silent log.
    const Row rows[] = {
        {"empty argument gives none, silently", "nobody:knows", "", "null", ""},
        {"blank argument gives none, silently", "nobody:knows", " \n", "null", ""},
        {"string argument", "nobody:knows", "\"abc\"", "null", ""},
        {"several values", "nobody:knows", "1,2,3", "null", ""},
        {"stray closer", "x", "]", "null", "JSON_parser_char: syntax error, byte 2"},
        {"two stray closers", "x", "]]", "null", "JSON_parser_char: syntax error, byte 2"},
        {"unclosed object", "x", "{", "null", "JSON_parser_char: syntax error, byte 2"},
        {"unclosed list", "x", "[1", "null", "JSON_parser_end: syntax error"},
        {"comment only", "x", "/* */", "null", ""},
    };
    // One Game serves every row, so the rows run in order against the same registry.
    Game game;
    for (const Row &row : rows) {
        // Capture covers only this call, so the log holds just what this row's argument printed.
        testing::internal::CaptureStdout();
        std::string answer = ext_do_call(game, row.action, row.data);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.answer, answer) << row.name;
        // An empty expected log must match exactly; otherwise the expected text only has to appear
        // somewhere, so any prefix the logger adds does not matter.
        if (row.log.empty())
            EXPECT_EQ("", log) << row.name;
        else
            EXPECT_NE(std::string::npos, log.find(row.log)) << row.name << ": log was " << log;
        // A text that is no JSON costs its one syntax line, not a second one for the element it lacks.
        EXPECT_EQ(std::string::npos, log.find("Error:")) << row.name << ": log was " << log;
    }
}

using Host = modstest::ModsRig;

// A Lua _event records each event's type, value and field count into the global seen. The log line
// is compared without its location prefix.
TEST(ExtRegistry, EventsReachTheScript) {
    // Only "type" is set, so the script sees one field and e.value is nil; the log shows an empty
    // value.
    var no_value = var_dict();
    no_value["type"] = var("bare");
    struct Row {
        const char *name;
        var evt;
        std::string log;  // the log line after its "[file:func:line] " prefix
        std::string seen; // what _event recorded: type|value|count of fields
    };
    // Long body: 256 'a' + "bcd" is 259 bytes; the log keeps the first 256 and adds "... (259
    // bytes)", while the script gets all 259. The escape row passes its length (12) so the
    // embedded NUL survives; its seen text is "cb|" 3 + 12 + "|2" 2 = 17 bytes. The last row, 255
    // 'a' plus two newlines, is 257 bytes; the cut keeps one newline, which is then escaped.
    const Row rows[] = {
        {"number value", var_dict(var("type"), var("x"), var("value"), var(5)), "ext_do_event: x, value=5\n", "x|5|2"},
        {"string value", var_dict(var("type"), var("cb"), var("value"), var("body")), "ext_do_event: cb, value=body\n",
         "cb|body|2"},
        {"missing value", no_value, "ext_do_event: bare, value=\n", "bare|nil|1"},
        {"long body: the log keeps its start, the script gets it all",
         var_dict(var("type"), var("web"), var("value"), var(std::string(256, 'a') + "bcd")),
         "ext_do_event: web, value=" + std::string(256, 'a') + "... (259 bytes)\n",
         "web|" + std::string(256, 'a') + "bcd|2"},
        {"line ends and control bytes are escaped in the log only",
         var_dict(var("type"), var("cb"), var("value"), var(std::string("a\n$ x\r\0\t\x1b\x7f\\\x80", 12))),
         "ext_do_event: cb, value=a\\n$ x\\r\\0\\t\\x1b\\x7f\\\\\\x80\n",
         std::string("cb|a\n$ x\r\0\t\x1b\x7f\\\x80|2", 17)},
        {"a script's event name too", var_dict(var("type"), var("a\nb"), var("value"), var(1)),
         "ext_do_event: a\\nb, value=1\n", "a\nb|1|2"},
        {"cut at 256 bytes, then escaped",
         var_dict(var("type"), var("w"), var("value"), var(std::string(255, 'a') + "\n\n")),
         "ext_do_event: w, value=" + std::string(255, 'a') + "\\n... (257 bytes)\n",
         "w|" + std::string(255, 'a') + "\n\n|2"},
    };
    // h.game is the Game handed to ext_do_event, so events reach this rig's Lua state.
    Host h;
    // pairs counts the string-keyed fields, which the # operator would report as 0.
    std::string setup = "function _event(e) local n = 0 for k in pairs(e) do n = n + 1 end "
                        "seen = tostring(e.type) .. '|' .. tostring(e.value) .. '|' .. n end";
    // Defining _event returns nothing, so the appended "return nil" gives a known answer; the
    // ASSERT stops the test if the setup did not give "nil".
    ASSERT_EQ("nil", h.eval(setup + " return nil"));
    for (const Row &row : rows) {
        // The reset makes a row whose event never reached _event show 'nothing' instead of the
        // previous row's record.
        h.eval("seen = 'nothing'");
        testing::internal::CaptureStdout();
        ext_do_event(h.game, row.evt);
        std::string log = testing::internal::GetCapturedStdout();
        // Everything up to the first "] " is the location prefix; a log without one is compared
        // whole.
        size_t p = log.find("] ");
        EXPECT_EQ(row.log, p == std::string::npos ? log : log.substr(p + 2)) << row.name;
        EXPECT_EQ(row.seen, h.eval("return seen")) << row.name;
    }
    // The script's own call goes through the same path.
    testing::internal::CaptureStdout();
    // A script call with the same bad argument gets the same "null" answer and the same syntax
    // line as the C++ call.
    EXPECT_EQ("null", h.eval("return kiv_ext_call('nobody:knows', ']')"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("syntax error, byte 2"));
}

} // namespace
