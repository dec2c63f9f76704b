"""The zip that ships (KIV_DIST_ZIP, make dist-windows), unpacked into a folder whose name has a space and a
non-ASCII letter, as a player's may: started from another working folder its program finds the data folder beside
it and draws the title screen, and headless it runs a mod kept in that folder."""
import os
import shutil
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k
import test_game_window as gw

ZIP = os.environ.get("KIV_DIST_ZIP", "")
FOLDER = "Kiv Gämé"

# name, windowed, arguments (MOD: the mod copied into the unpacked folder)
ROWS = [
    ("title screen from another working folder", True, ["-width", "480", "-height", "320"]),
    ("headless mod in the folder", False, ["-mod", "MOD"]),
]


def test_rows():
    top = tempfile.mkdtemp(prefix="kiv_dist_")
    try:
        with zipfile.ZipFile(ZIP) as z:
            z.extractall(os.path.join(top, FOLDER))
        app = os.path.join(top, FOLDER, "KivGame")
        exe = os.path.join(app, "kivgame.exe")
        mod = os.path.join(app, "mod params.lua")
        shutil.copy(k.mod_path("params.lua"), mod)
        k.check(os.path.isfile(exe) and os.path.isdir(os.path.join(app, "data")), "zip contents",
                "KivGame/kivgame.exe and KivGame/data", sorted(os.listdir(app)))
        for name, windowed, args in ROWS:
            args = [mod if a == "MOD" else a for a in args]
            if windowed:
                with k.WindowManager():
                    run = k.Live(args, env=k.window_env(os.path.join(top, "home")), cwd=top, window=True,
                                 program=exe)
                    try:
                        gw.title_shown(k.game_window(run.p.pid), 480, 320, name, lambda: run.lines)
                    finally:
                        run.stop()
            else:
                run = k.Live(args, cwd=app, program=exe)
                run.until(lambda l: l == "$ platform=Win32 string", name + ": the mod's lines")
                code = run.wait()
                k.check(code == 0, name + ": exit status", "0, saw %s" % code, run.lines)
            bad = [l for l in run.lines if "Lua error" in l or "stack traceback" in l or "cannot open" in l]
            k.check(not bad, name + ": no error", "none, saw %s" % bad[:3], run.lines)
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    if not ZIP:
        print("skipped: no Windows release zip that this build runs (the i686 suite of make test-windows has one)")
        sys.exit(77)
    k.under_xvfb(660)
    test_rows()
    k.finish()
