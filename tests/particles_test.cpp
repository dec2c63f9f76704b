// Particles through their Lua globals in a real Lua state: clip edges, fade, order, removal, colour and bad input.
#include <gtest/gtest.h>

#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>

#include <cmath>
#include <string>

#include "mods.h"
#include "mods_plugin.h"
#include "stdout_testutil.h"

namespace {

// The queued commands as "name x,y,w alpha color" separated by "; ".
std::string queued() {
    // parts_paint renders the global particle list my_parts into the batch's queue. A fresh CBatch
    // on each call means only the particles alive at that moment are listed.
    CBatch b;
    parts_paint(*my_parts, b);
    std::string out;
    char buf[160];
    for (const GCommand &c : b.queue) {
        // Position and width print with %g, alpha as a signed int and colour in hex. From the
        // table: 's' added at 10,10 with size 2, velocity 4,-2 and lifetime 2 moves to 14,8 after
        // parts_loop(1). It is queued at 14-2,8-2 = 12,6 with width 2*2 = 4, and its alpha, -255
        // when fresh, is -127 at half its life.
        snprintf(buf, sizeof(buf), "%s%s %g,%g,%g %d %x", out.empty() ? "" : "; ", c.name.c_str(), c.x, c.y, c.w,
                 c.alpha, (unsigned)c.color);
        out += buf;
    }
    return out;
}

// Each row runs one Lua chunk against the same state and compares either the paint queue or, if
// the chunk raised, its error message. The rows read parts_add's arguments as name, x, y, size, x
// and y velocity, lifetime and colour.
TEST(Particles, ScriptTable) {
    struct Row {
        const char *name, *code, *want; // want: the queue, or the error text when the code must fail
    } rows[] = {
        {"right/bottom edges out, left/top in",
         "parts_clip(0, 0, 100, 100) parts_add('a', 100, 50, 1, 0, 0, 1, 1) parts_add('b', 0, 0, 1, 0, 0, 1, 2) "
         "parts_add('c', 50, 100, 1, 0, 0, 1, 3) parts_add('d', 99.5, 99.5, 1, 0, 0, 1, 4) "
         "parts_add('e', -0.01, 5, 1, 0, 0, 1, 5)",
         "d 98.5,98.5,2 -255 4; b -1,-1,2 -255 2"},
        {"no clip set: nothing is born", "parts_clip(0, 0, 0, 0) parts_add('a', 0, 0, 1, 0, 0, 1, 1)", ""},
        {"half-way through a lifetime of 2: moved, alpha -127",
         "parts_clip(0, 0, 100, 100) parts_add('s', 10, 10, 2, 4, -2, 2, 0xFFFFFF) parts_loop(1)",
         "s 12,6,4 -127 ffffff"},
        {"drawn newest first",
         "parts_clip(0, 0, 9, 9) for _, n in ipairs({'A', 'B', 'C'}) do "
         "parts_add(n, 1, 1, 1, 0, 0, 1, 0) end",
         "C 0,0,2 -255 0; B 0,0,2 -255 0; A 0,0,2 -255 0"},
        {"lifetime 0 or less drawn before any step: alpha 0, no NaN",
         "parts_clip(0, 0, 9, 9) parts_add('z', 1, 1, 1, 0, 0, 0, 0) parts_add('n', 1, 1, 1, 0, 0, -1, 0)",
         "n 0,0,2 0 0; z 0,0,2 0 0"},
        {"parts_loop(0) removes lifetimes 0, below 0 and NaN, nothing else",
         "parts_clip(0, 0, 9, 9) parts_add('z', 1, 1, 1, 0, 0, 0, 0) parts_add('n', 1, 1, 1, 0, 0, -1, 0) "
         "parts_add('k', 1, 1, 1, 0, 0, 0.5, 0) parts_add('q', 1, 1, 1, 0, 0, 0/0, 0) parts_loop(0)",
         "k 0,0,2 -255 0"},
        {"expired at exactly its lifetime",
         "parts_clip(0, 0, 9, 9) parts_add('a', 1, 1, 1, 0, 0, 0.5, 0) "
         "parts_loop(0.25) parts_loop(0.25)",
         ""},
        {"colours cut to 32 bits, NaN and huge numbers safe",
         "parts_clip(0, 0, 9, 9) parts_add('c', 1, 1, 1, 0, 0, 1, 0x100FF00FF) parts_add('n', 1, 1, 1, 0, 0, 1, 0/0) "
         "parts_add('h', 1, 1, 1, 0, 0, 1, 1e300)",
         "h 0,0,2 -255 0; n 0,0,2 -255 0; c 0,0,2 -255 ff00ff"},
        {"no finite place: not queued",
         "parts_clip(0, 0, 9, 9) parts_add('r', 1, 1, 1e300, 0, 0, 1, 0) parts_add('v', 1, 1, 1, 1/0, 0, 1, 0) "
         "parts_loop(0.1)",
         ""},
        {"seven arguments", "parts_add('a', 1, 1, 1, 0, 0, 1)", "incorrect number of arguments"},
        {"parts_draw takes none", "parts_draw(1)", "incorrect number of arguments"},
        {"parts_clip takes four", "parts_clip(0, 0, 9)", "incorrect number of arguments"},
        {"a name without text", "parts_clip(0, 0, 9, 9) parts_add(nil, 1, 1, 1, 0, 0, 1, 0)", "null string"},
    };
    // The plugin registers the parts_* globals and sets my_parts, so it must run before any row.
    // openlibs supplies the ipairs that the "newest first" row uses.
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    lua_mods_plugin_init(L);
    // This is an ASSERT and not an EXPECT because queued() and the loop below dereference
    // my_parts.
    ASSERT_NE(my_parts, nullptr);
    for (const Row &r : rows) {
        // An infinite step ages every particle past any lifetime, emptying the list so each row
        // starts clean. The clip rectangle is not reset here, so rows that add particles set their
        // own.
        parts_loop(*my_parts, INFINITY);
        ASSERT_EQ(my_parts->first, nullptr) << r.name << ": particles left over";
        // On failure luaL_dostring leaves the error message on top of the stack.
        bool failed = luaL_dostring(L, r.code) != LUA_OK;
        std::string got = failed ? lua_tostring(L, -1) : queued();
        // Popping the message keeps the Lua stack from growing across failing rows.
        if (failed)
            lua_pop(L, 1);
        EXPECT_EQ(got, r.want) << r.name;
    }
    // Leaves the shared global list empty once the state is gone.
    parts_loop(*my_parts, INFINITY);
    lua_close(L);
}

// The benchmark's scene (10,000 live of lifetime 1 s, born at 60 frames a second) fits under the caps; a frame past
// its cap keeps the first 4,096, the list stops at 16,384; both refusals share one log line a second.
TEST(Particles, Caps) {
    // live is the expected count of living particles, checked within slack. In the first row, each
    // of 120 frames adds 166 or 167 particles of lifetime 1 (166 on every third frame, about
    // 10000/60) and then steps 1/60 s, so about 60 frames' worth, near 10,000, stay alive. In the
    // third row, four frames of 4,096 fill the 16,384 list and the fifth frame is refused.
    struct Row {
        const char *name, *code;
        int live, slack;
        const char *log; // the refusal line, "" for none
    } rows[] = {
        {"10,000 live from a script",
         "for f = 1, 120 do for i = 1, 166 + (f % 3 == 0 and 0 or 1) do parts_add('a', 1, 1, 1, 0, 0, 1, 0) end "
         "parts_loop(1 / 60) end",
         10000, 200, ""},
        {"a frame past its cap", "for i = 1, 5000 do parts_add('a', 1, 1, 1, 0, 0, 10, 0) end", PARTS_MAX_FRAME, 0,
         "] particles: 1 refused at the cap of 16384 live and 4096 a frame\n"},
        {"the list at its cap",
         "for f = 1, 5 do parts_loop(0) for i = 1, 4096 do parts_add('a', 1, 1, 1, 0, 0, 10, 0) end end",
         PARTS_MAX_LIVE, 0, "] particles: 1 refused at the cap of 16384 live and 4096 a frame\n"},
    };
    // No standard libraries are opened; the chunks use only loops, arithmetic and the plugin's
    // globals.
    lua_State *L = luaL_newstate();
    lua_mods_plugin_init(L);
    // The clip is set once, and clearing the list between rows leaves it in place.
    luaL_dostring(L, "parts_clip(0, 0, 9, 9)");
    for (const Row &r : rows) {
        parts_loop(*my_parts, INFINITY);
        // Each row's first refusal is logged at once.
        my_parts->dropped = KivNoteLimit<double>{1};
        // Captures stdout from here until text() is read, so only this row's log is seen.
        stdouttest::StdoutCapture out;
        // On failure the message on top of the Lua stack is printed with the row name.
        ASSERT_EQ(luaL_dostring(L, r.code), LUA_OK) << r.name << ": " << lua_tostring(L, -1);
        std::string log = out.text();
        EXPECT_NEAR(my_parts->live, r.live, r.slack) << r.name;
        // The compared text starts at the last ']' before "refused", dropping the line's prefix,
        // and runs to the end of the output, so no further line may follow. The second row refuses
        // 5000 - 4096 = 904 particles, yet the expected line names 1: the first refusal, logged at
        // once.
        size_t at = log.find("refused");
        EXPECT_EQ(at == std::string::npos ? "" : log.substr(log.rfind(']', at)), r.log) << r.name << ": " << log;
    }
    parts_loop(*my_parts, INFINITY);
    // live is kept apart from the list, so after the final clear it must also be 0.
    EXPECT_EQ(my_parts->live, 0) << "the count follows the list";
    lua_close(L);
}

} // namespace
