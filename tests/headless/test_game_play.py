"""The embedded game in real windows under Xvfb, driven by xdotool: Escape or P in a level opens the pause menu and
the world stands still (two frames read back equal), resuming lets it go on; after Ctrl+F the Options entry and the
save show the mode the window has, and the highlight stays on the entry chosen; at window sizes that scale the view
by a fraction (819x614 and others) the floor next to a wall or inside a gem's edge shows only floor colours; a local
game pauses itself when the window loses the focus."""
import ctypes
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k
import test_game_window as gw

SCREEN = (1024, 768)
WALL, FLOOR, GRID = 0x5A4A78, 0x1C2230, 0x232B3C
LEVEL1 = ["####################", "#1.......g........X#", "#.####.#####.####..#", "#2.g...............#",
          "#..##.##..##.##.#..#", "#3.......H......g..#", "#..##.##..##.##.#..#", "#4.................#",
          "#..####.####.####..#", "#......^...........#", "#.........g....g...#", "####################"]

# A window made anew by a mode switch may be gone or unmapped when it is read: that read gives None, not an exit.
_on_x_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
gw._x11.XSetErrorHandler(_on_x_error)


grab, near = gw.grab, gw.near


class Game:
    """The game in its own window with its own save folder."""

    def __init__(self, w, h):
        self.home = tempfile.mkdtemp(prefix="kiv_play_")
        env = k.window_env(self.home, SDL_AUDIODRIVER="dummy")
        # The pointer out of the way: over a menu it would focus an entry.
        subprocess.run(["xdotool", "mousemove", "0", "0"], timeout=20)
        self.p = k.spawn(k.WRAPPER + [k.KIVGAME, "-width", str(w), "-height", str(h)], cwd=gw.BUILD, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = []
        threading.Thread(target=self.read, daemon=True).start()
        self.win = self.find_window()

    def read(self):
        for raw in self.p.stdout:
            self.out.append(raw.decode("utf-8", "replace").rstrip("\r\n"))  # CR LF from a Windows build

    def find_window(self):
        return k.game_window(self.p.pid)

    def lines(self):
        return self.out

    def keys(self, *names):
        """xdotool key names; "ctrl+f" is held apart from the F, since the engine reads the modifiers when it
        handles the key, not when it was pressed. The pointer goes out of the way first."""
        cmd = ["xdotool", "mousemove", "0", "0", "windowfocus", "--sync", self.win, "sleep", "0.3"]
        for n in names:
            cmd += ["keydown", "ctrl", "sleep", "0.3", "key", "f", "sleep", "0.3", "keyup", "ctrl"] \
                if n == "ctrl+f" else ["key", n, "sleep", "0.12"]
        subprocess.run(cmd, timeout=20)

    def size(self):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.win], stdout=subprocess.PIPE,
                           timeout=20).stdout.decode()
        g = dict(l.split("=", 1) for l in r.split())
        return int(g.get("WIDTH", 0)), int(g.get("HEIGHT", 0))

    def view(self):
        """The view's scale and origin in the window: the 480 by 320 view fitted whole and centred."""
        w, h = self.size()
        s = min(w / 480, h / 320)
        return s, (w - 480 * s) / 2, (h - 320 * s) / 2

    def into_level(self):
        if gw.title_shown(self.win, *self.size(), "title menu shown", self.lines):
            self.keys("Return")  # PLAY is focused at the start
            return True
        return False

    def save(self):
        # Under Wine the game saves in %APPDATA% of the display's prefix, one for the whole test.
        where = os.path.join(os.environ.get("KIV_WINE_SESSION", ""), "display" + os.environ.get("DISPLAY", ""),
                             "drive_c", "users") if k.WRAPPER else self.home
        for path in glob.glob(os.path.join(where, "**", "kivgame_save.json"), recursive=True):
            with open(path) as f:
                return json.load(f)
        return None

    def opened(self):
        """The windows the driver reports opening, in order: (width, height, 1 full screen or 0 a window)."""
        return [tuple(int(v) for v in m.groups()) for m in
                (re.search(r"now: (\d+) x (\d+) - (\d+)$", l) for l in list(self.out)) if m]

    def modes(self):
        return [o[2] for o in self.opened()]

    def stop(self):
        self.p.kill()
        self.p.wait(timeout=20)
        bad = [l for l in self.out if "Lua error" in l or "stack traceback" in l]
        k.check(not bad, "no script error", "none, saw %s" % bad[:3], self.out)


def frames(g):
    """Two pictures of the play field 0.8 s apart."""
    a = grab(g.win, 0, 32, 480, 288)
    time.sleep(0.8)
    return a, grab(g.win, 0, 32, 480, 288)


# (key that opens the menu, key that resumes)
PAUSE_ROWS = [("Escape", "Return"), ("p", "Escape"), ("Pause", "p")]


def test_pause():
    g = Game(480, 320)
    try:
        if not (g.into_level() and gw.wait_pixel(g.win, 1, 33, WALL, "level: wall tile", g.lines)):
            return
        for open_key, resume_key in PAUSE_ROWS:
            what = "%s then %s: " % (open_key, resume_key)
            g.keys(open_key)
            # The menu dims the play field: black at 170 of 255 leaves a third of the wall.
            if not gw.wait_pixel(g.win, 1, 33, 0x1E1828, what + "pause menu over the level", g.lines):
                return
            time.sleep(0.3)
            a, b = frames(g)
            k.check(a is not None and a == b, what + "the world stands still", "two equal frames", g.out)
            g.keys(resume_key)
            gw.wait_pixel(g.win, 1, 33, WALL, what + "resumed", g.lines)
            a, b = frames(g)
            k.check(a is not None and a != b, what + "the world goes on", "two different frames", g.out)
    finally:
        g.stop()


def toggle_shown(g):
    """'on' or 'off' as the Options page shows FULL SCREEN (green or red text), and whether its row is focused."""
    s, ox, oy = g.view()
    # The third row of the options list: x 90 to 390, y 174 to 200 in view units; the value is written from 240.
    x0, y0 = int(ox + 236 * s), int(oy + 176 * s)
    px = grab(g.win, x0, y0, int(50 * s), int(22 * s)) or []
    green = sum(1 for row in px for p in row if (p >> 8 & 255) > (p >> 16 & 255) + 60)
    red = sum(1 for row in px for p in row if (p >> 16 & 255) > (p >> 8 & 255) + 60)
    focused = near(gw.rgb(g.win, int(ox + 100 * s), int(oy + 178 * s)), 0x3C5A8C, 4)
    return ("on" if green > red else "off") if green + red else "nothing", focused


def wait_mode(g, full, opened):
    """Waits for the mode the driver reports last to be full screen or not, and for the game's window (made anew on
    each switch) to be there."""
    for _ in range(100):
        modes = g.modes()
        g.win = g.find_window()
        if len(modes) >= opened and modes[-1] == int(full) and g.size() != (0, 0):
            return True
        time.sleep(0.1)
    return False


# (what is done, its keys: "ctrl+f" or xdotool key names, the window full afterwards, the toggle focused after)
FULL_ROWS = [
    ("Ctrl+F on the title", ["ctrl+f"], True, None),
    ("into Options", ["Down", "Down", "Down", "Return"], True, False),
    ("Ctrl+F on the toggle", ["Down", "Down", "ctrl+f"], False, True),
    ("the toggle itself", ["Return"], True, True),
    ("the toggle again", ["Return"], False, True),
    ("the toggle once more", ["Return"], True, True),
    ("Ctrl+F after the toggle", ["ctrl+f"], False, True),
]


def test_full_screen():
    g = Game(480, 320)
    try:
        if not gw.title_shown(g.win, 480, 320, "title menu shown", g.lines):
            return
        opened = len(g.modes())
        for what, keys, full, focused in FULL_ROWS:
            opened += 0 if (g.modes()[-1:] == [1]) == full else 1
            g.keys(*keys)
            k.check(wait_mode(g, full, opened), what + ": window mode", "full" if full else "a window", g.out)
            if keys[-1] == "ctrl+f":
                k.check((g.size() == SCREEN) == full, what + ": window size", "the screen's" if full else "less",
                        [str(g.size())])
            time.sleep(0.8)
            save = g.save() or {}
            k.check(save.get("options", {}).get("full") is full, what + ": saved", "full = %s" % full,
                    [json.dumps(save)])
            if focused is not None and g.size() != g.opened()[-1][:2]:
                # The window is not the size the driver opened: its frame is not where the view says.
                print("note: %s: window %s, the driver opened %s; the picture is not read" %
                      (what, g.size(), g.opened()[-1][:2]))
            elif focused is not None:
                shown, on_toggle = toggle_shown(g)
                k.check(shown == ("on" if full else "off"), what + ": Options shows", full, [shown])
                k.check(on_toggle == focused, what + ": highlight on FULL SCREEN", focused, [str(on_toggle)])
    finally:
        g.stop()


def edge_pixels(x0, x1, y0, y1, sides):
    """Pixels whose centres lie inside the rectangle within 2 pixels of the given sides ("l", "r", "t", "b"),
    leaving out its corners and the centres that lie on an edge."""
    cols = [i for i in range(int(x0), int(x1) + 1) if x0 + 2.5 <= i + 0.5 <= x1 - 2.5]
    rows = [j for j in range(int(y0), int(y1) + 1) if y0 + 2.5 <= j + 0.5 <= y1 - 2.5]
    out = []
    if "l" in sides:
        out += [(i, j) for i in range(int(x0), int(x0) + 3) if x0 + 0.05 <= i + 0.5 < x0 + 2 for j in rows]
    if "r" in sides:
        out += [(i, j) for i in range(int(x1) - 2, int(x1) + 1) if x1 - 2 < i + 0.5 <= x1 - 0.05 for j in rows]
    if "t" in sides:
        out += [(i, j) for j in range(int(y0), int(y0) + 3) if y0 + 0.05 <= j + 0.5 < y0 + 2 for i in cols]
    if "b" in sides:
        out += [(i, j) for j in range(int(y1) - 2, int(y1) + 1) if y1 - 2 < j + 0.5 <= y1 - 0.05 for i in cols]
    return out


# Window sizes that scale the view by a fraction.
SEAM_SIZES = [(819, 614), (1000, 700), (701, 467)]


def test_no_seams():
    for w, h in SEAM_SIZES:
        g = Game(w, h)
        try:
            if not g.into_level():
                continue
            s, ox, oy = g.view()
            gw.wait_pixel(g.win, int(ox + 2), int(oy + 33 * s + 1), WALL, "%dx%d: wall tile" % (w, h), g.lines)
            time.sleep(0.3)
            px = grab(g.win, 0, 0, w, h)
            bad = []
            for y, row in enumerate(LEVEL1):
                for x, c in enumerate(row):
                    if c not in ".1234g" or (y == 1 and x == 1):  # the first player stands on his start
                        continue
                    x0, x1 = ox + x * 24 * s, ox + (x + 1) * 24 * s
                    y0, y1 = oy + (32 + y * 24) * s, oy + (32 + (y + 1) * 24) * s
                    # The floor's edges next to a wall, and the floor inside a gem's left and right edges (its
                    # picture leaves two texels clear there).
                    sides = [d for d, n in (("l", row[x - 1]), ("r", row[x + 1]), ("t", LEVEL1[y - 1][x]),
                                            ("b", LEVEL1[y + 1][x])) if n == "#"]
                    where = edge_pixels(x0, x1, y0, y1, sides)
                    if c == "g":
                        where += edge_pixels(x0 + 3 * s, x1 - 3 * s, y0, y1, "lr")
                    for i, j in where:
                        p = px[j][i]
                        if not (near(p, FLOOR, 4) or near(p, GRID, 4)):
                            bad.append("tile (%d, %d) pixel (%d, %d) = %06x" % (x + 1, y + 1, i, j, p))
            k.check(not bad, "%dx%d: only floor colours next to the walls and the gems" % (w, h), "none else",
                    bad[:20])
        finally:
            g.stop()


def steps_seen(run, n):
    """The next n step counts the test mod logs ("steps: N", every 0.2 s)."""
    return [int(run.until(lambda l: l.startswith("$ steps: "), "a step count").split()[-1]) for _ in range(n)]


class PlainWindow:
    """A mapped window of the test's own, for the focus to go to, for the length of a with block."""

    def __enter__(self):
        x = gw._x11
        x.XDefaultRootWindow.restype = x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XMapWindow.argtypes = x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        gw._dpy = gw._dpy or x.XOpenDisplay(None)
        self.id = x.XCreateSimpleWindow(gw._dpy, x.XDefaultRootWindow(ctypes.c_void_p(gw._dpy)), 0, 0, 200, 150, 0,
                                        0, 0)
        x.XMapWindow(gw._dpy, self.id)
        x.XFlush(ctypes.c_void_p(gw._dpy))
        return str(self.id)

    def __exit__(self, *exc):
        gw._x11.XDestroyWindow(gw._dpy, self.id)
        gw._x11.XFlush(ctypes.c_void_p(gw._dpy))


def activate(win):
    """The window manager gives win the focus; the pointer out of the way, since over the game it would focus a
    menu entry."""
    subprocess.run(["xdotool", "mousemove", "0", "0", "windowactivate", "--sync", win, "sleep", "0.3"], timeout=20)


def test_focus_pause():
    """A local game that loses the keyboard focus to another window pauses itself: its world's step count stands
    still, also after the focus comes back, until the player resumes."""
    home = tempfile.mkdtemp(prefix="kiv_focus_")
    if k.WRAPPER:
        # openbox hands the focus over itself: Wine's own answer to its WM_TAKE_FOCUS leaves it with openbox's
        # window at times.
        subprocess.run(k.WRAPPER + ["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "UseTakeFocus", "/d",
                                    "N", "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    # A window manager moves the focus, not the test: Wine 10 ignores the focus changes of a window while the
    # WM_STATE it asked for is not set, and without a window manager nobody sets it.
    with k.WindowManager(), PlainWindow() as other:
        run = k.Live(["-mod", k.mod_path("game_keys.lua"), "-width", "480", "-height", "320", "-keys", "0.5 Return",
                      "-steps", "0.2"], env=k.window_env(home, SDL_AUDIODRIVER="dummy"), cwd=gw.BUILD, window=True)
        try:
            win = k.game_window(run.p.pid)
            activate(win)
            playing = steps_seen(run, 3)
            activate(other)
            time.sleep(0.2)
            unfocused = steps_seen(run, 6)
            activate(win)
            back = steps_seen(run, 3)
            subprocess.run(["xdotool", "key", "Return"], timeout=20)  # RESUME
            time.sleep(0.3)
            resumed = steps_seen(run, 3)
            # A drawn frame: the level's wall, bare or under the pause menu's dimming.
            seen = gw.rgb(win, 1, 33)
            k.check(near(seen, WALL, 4) or near(seen, 0x1E1828, 4), "focus: the level shown",
                    "pixel (1, 33) = %06x or %06x, saw %06x" % (WALL, 0x1E1828, seen), run.lines)
            k.check(playing[0] < playing[-1], "focused: the world steps", "rising counts, saw %s" % playing,
                    run.lines)
            k.check(len(set(unfocused + back)) == 1, "unfocused and back: the world stands still",
                    "one count, saw %s then %s" % (unfocused, back), run.lines)
            k.check(resumed[0] < resumed[-1], "resumed: the world steps", "rising counts, saw %s" % resumed,
                    run.lines)
        finally:
            run.stop()
    bad = [l for l in run.lines if "Lua error" in l or "stack traceback" in l]
    k.check(not bad, "focus: no script error", "none, saw %s" % bad[:3], run.lines)


if __name__ == "__main__":
    k.under_xvfb(490, "%dx%d" % SCREEN)
    test_pause()
    test_focus_pause()
    test_full_screen()
    test_no_seams()
    k.finish()
