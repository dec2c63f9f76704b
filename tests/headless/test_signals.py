"""SIGTERM and SIGINT from a real process end the game the orderly way, headless and in a window under Xvfb: the
log written before the signal reaches the redirected stdout, a peer on libenet sees the disconnect at once, a save
in progress completes, the script sees "suspend" in a window, the exit status is 0; a second signal during the
shutdown ends the program at once, while the two that `timeout` sends together count as one; a frame stuck in the
script still ends with status 0 a few seconds after the signal; a closed standard output does not end the game."""
import ctypes
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k

BUILD = os.environ.get("KIV_BUILD_DIR", os.getcwd())
SIZE = 2 * 1024 * 1024


class EnetAddress(ctypes.Structure):
    _fields_ = [("host", ctypes.c_uint32), ("port", ctypes.c_uint16)]


class EnetEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("peer", ctypes.c_void_p), ("channelID", ctypes.c_uint8),
                ("data", ctypes.c_uint32), ("packet", ctypes.c_void_p)]


_enet = ctypes.CDLL("libenet.so.7")
_enet.enet_host_create.restype = ctypes.c_void_p
_enet.enet_host_create.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_uint32,
                                   ctypes.c_uint32]
_enet.enet_host_compress_with_range_coder.argtypes = [ctypes.c_void_p]
_enet.enet_address_set_host.argtypes = [ctypes.POINTER(EnetAddress), ctypes.c_char_p]
_enet.enet_host_connect.restype = ctypes.c_void_p
_enet.enet_host_connect.argtypes = [ctypes.c_void_p, ctypes.POINTER(EnetAddress), ctypes.c_size_t, ctypes.c_uint32]
_enet.enet_host_service.argtypes = [ctypes.c_void_p, ctypes.POINTER(EnetEvent), ctypes.c_uint32]
_enet.enet_host_flush.argtypes = [ctypes.c_void_p]
_enet.enet_host_destroy.argtypes = [ctypes.c_void_p]
_enet.enet_packet_destroy.argtypes = [ctypes.c_void_p]
_enet.enet_initialize()
ENET_CONNECT, ENET_DISCONNECT = 1, 2


class Peer:
    """A client on the system's libenet, with the range coder the engine's host uses."""

    def __init__(self, port):
        self.h = _enet.enet_host_create(None, 1, 16, 0, 0)
        _enet.enet_host_compress_with_range_coder(self.h)
        a = EnetAddress()
        _enet.enet_address_set_host(ctypes.byref(a), b"127.0.0.1")
        a.port = port
        _enet.enet_host_connect(self.h, ctypes.byref(a), 16, 1)

    def wait(self, kind, seconds):
        """Services the host until an event of that kind or the time is up; True when it came."""
        end = time.time() + seconds
        e = EnetEvent()
        while time.time() < end:
            if _enet.enet_host_service(self.h, ctypes.byref(e), 20) > 0:
                if e.packet:
                    _enet.enet_packet_destroy(e.packet)
                if e.type == kind:
                    _enet.enet_host_flush(self.h)  # the acknowledgement of a connect goes out now
                    return True
        return False

    def close(self):
        _enet.enet_host_destroy(self.h)


def start(args, windowed, cwd):
    if not windowed:
        return k.Live(args, cwd=cwd)
    # Under the sanitizers a windowed run reports a small leak inside an unloaded GL module at exit; the rows are
    # about the exit status the signal gives.
    env = k.window_env(cwd, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    return k.Live(["-width", "320", "-height", "240"] + args, env=env, cwd=BUILD, window=True)


# name, windowed, role, signals (each after the first with its time after the first, once the shutdown is under
# way), expected exit status (None: still running 2 s later), log lines that must be there
CASES = [
    ("headless SIGTERM", False, "idle", [signal.SIGTERM], 0, ["$ ready", "social_deinit"]),
    ("headless SIGINT", False, "idle", [signal.SIGINT], 0, ["$ ready", "social_deinit"]),
    ("headless SIGTERM after a script error", False, "fail", [signal.SIGTERM], 0, ["$ stack traceback:",
                                                                                   "Lua error: 2"]),
    ("headless SIGINT after a script error", False, "fail", [signal.SIGINT], 0, ["Lua error: 2"]),
    ("headless SIGTERM with a peer", False, "host", [signal.SIGTERM], 0, ["$ host connect 1"]),
    ("headless SIGINT with a peer", False, "host", [signal.SIGINT], 0, ["$ host connect 1"]),
    ("headless SIGTERM to a frame that never comes back", False, "stuck", [signal.SIGTERM], 0,
     ["stop request not taken by the frame within 3000 ms: ending now"]),
    ("windowed SIGTERM", True, "idle", [signal.SIGTERM], 0, ["$ suspend", "social_deinit"]),
    ("windowed SIGINT", True, "idle", [signal.SIGINT], 0, ["$ suspend"]),
    ("windowed SIGTERM after a script error", True, "fail", [signal.SIGTERM], 0, ["Lua error: 2"]),
    ("windowed second signal while shutting down", True, "hang", [signal.SIGTERM, (signal.SIGTERM, 1.3)],
     -signal.SIGTERM, ["$ suspend"]),
    ("windowed second signal within a second is the same stop", True, "hang",
     [signal.SIGTERM, (signal.SIGINT, 0.1)], None, ["$ suspend"]),
]


def test_signals():
    for name, windowed, role, sigs, status, want in CASES:
        home = tempfile.mkdtemp(prefix="kiv_signals_")
        port = k.free_udp_port()
        peer = None
        try:
            run = start(["-mod", k.mod_path("signals.lua"), "-role", role, "-port", str(port)], windowed, home)
            run.until(lambda l: l == ("$ stack traceback:" if role == "fail" else "$ ready"), name + ": started")
            if role == "host":
                peer = Peer(port)
                k.check(peer.wait(ENET_CONNECT, 10), name + ": peer", "connected", run.lines)
                run.until(lambda l: l == "$ host connect 1", name + ": the host's connect event")
            first = time.time()
            run.p.send_signal(sigs[0])
            if role == "host":
                # A killed host is noticed only by the peer's time-out, seconds later.
                k.check(peer.wait(ENET_DISCONNECT, 1.0), name + ": disconnect", "the peer told within a second",
                        run.lines)
            for sig, at in sigs[1:]:
                run.until(lambda l: l == "$ suspend", name + ": the shutdown under way")
                time.sleep(max(0.0, first + at - time.time()))
                run.p.send_signal(sig)
            code = run.wait(2 if status is None else 10 if len(sigs) > 1 else k.TIMEOUT)
            k.check(code == status, name + ": exit status", "%s, saw %s" % (status, code), run.lines)
            for w in want:
                k.check(any(l == w or l.endswith("] " + w) for l in run.lines), name + ": log", repr(w), run.lines)
            if windowed and len(sigs) == 1 and role != "fail":  # a failed script gets no events
                k.check(run.lines.count("$ suspend") == 1, name + ": one suspend", "one '$ suspend'", run.lines)
        finally:
            if peer:
                peer.close()
            shutil.rmtree(home)


def test_ignored_sigint():
    """A SIGINT that the starting process ignores (as a shell does for a background job) stays ignored."""
    p = k.spawn([k.KIVGAME, "-headless", "-mod", k.mod_path("signals.lua"), "-role", "idle"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=tempfile.gettempdir(),
                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    time.sleep(1.0)
    p.send_signal(signal.SIGINT)
    time.sleep(0.5)
    alive = p.poll() is None
    p.send_signal(signal.SIGTERM)
    code = p.wait(timeout=k.TIMEOUT)
    k.check(alive and code == 0, "ignored SIGINT", "still running after SIGINT, then 0 on SIGTERM; saw %s, %s" %
            (alive, code), [])


def test_timeout_stop():
    """`timeout` passes its SIGTERM on to the game and again to the game's process group: one orderly stop."""
    for i in range(5):
        run = k.Live(["-mod", k.mod_path("signals.lua"), "-role", "idle"], wrapper=["timeout", "30"])
        run.until(lambda l: l == "$ ready", "timeout %d: started" % i)
        run.p.send_signal(signal.SIGTERM)
        code = run.wait(k.TIMEOUT)
        k.check(code == 0, "timeout %d: exit status" % i, "0, saw %s" % code, run.lines)
        k.check(any(l.endswith("] social_deinit") for l in run.lines), "timeout %d: orderly end" % i,
                "'social_deinit'", run.lines)


def test_closed_stdout():
    """Standard output closed by `head`: the game goes on printing, saves after the close and ends with 0."""
    home = tempfile.mkdtemp(prefix="kiv_pipe_")
    try:
        game = k.spawn([k.KIVGAME, "-headless", "-mod", k.mod_path("signals.lua"), "-role", "chatty"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=home)
        head = subprocess.run(["head", "-3"], stdin=game.stdout, stdout=subprocess.PIPE, timeout=k.TIMEOUT)
        game.stdout.close()
        time.sleep(0.2)  # a few more passes print into the closed pipe
        with open(os.path.join(home, "closed"), "w") as f:
            f.write("1")
        try:
            code = game.wait(timeout=k.TIMEOUT)
        except subprocess.TimeoutExpired:
            game.kill()
            code = game.wait()
        saved = open(os.path.join(home, "after.sav")).read() if os.path.exists(os.path.join(home, "after.sav")) else ""
        shown = head.stdout.decode("utf-8", "replace").splitlines()
        k.check(len(shown) == 3 and code == 0 and saved.startswith("pass "), "closed stdout",
                "3 lines through head, exit status 0, after.sav written; saw %d lines, %s, %r" %
                (len(shown), code, saved), shown)
    finally:
        shutil.rmtree(home)


def whole(path):
    data = open(path, "rb").read() if os.path.exists(path) else b""
    return len(data) == SIZE and data == data[:1] * SIZE


def test_signalled_saves():
    folder = tempfile.mkdtemp(prefix="kiv_sigsaves_")
    try:
        for i in range(10):
            sig = (signal.SIGTERM, signal.SIGINT)[i % 2]
            run = k.Live(["-mod", k.mod_path("save_loop.lua")], cwd=folder)
            run.until(lambda l: l == "$ saving", "the mod's first line")
            time.sleep(random.uniform(0.02, 0.25))
            run.p.send_signal(sig)
            code = run.wait(k.TIMEOUT)
            names = sorted(os.listdir(folder))
            k.check(code == 0, "save %d: exit status" % i, "0, saw %s" % code, run.lines)
            k.check(names == ["big.sav"], "save %d: folder" % i, "only big.sav, saw %s" % names, run.lines)
            k.check(whole(os.path.join(folder, "big.sav")), "save %d: contents" % i, "one whole version", names)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    k.posix_only("POSIX signals; the Windows build stops on console events (test_console_ctrl.py)")
    k.under_xvfb(530)
    for t in (test_signals, test_timeout_stop, test_closed_stdout, test_ignored_sigint, test_signalled_saves):
        try:
            t()
        except AssertionError as e:
            k.failures.append("%s: %s" % (t.__name__, e))
    k.finish()
