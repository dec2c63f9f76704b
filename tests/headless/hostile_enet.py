"""Hostile ENet peers (kiv_hostile_peer, the attack named on the command line) against the game's headless
server, with an honest bot client playing and an honest observer timing the snapshots. The server's memory must
stay bounded, no snapshot gap may show a frame longer than about 100 ms, the bot and the observer must never be
dropped and the bot keeps playing; after a burst of forged CONNECTs a newcomer joins within a few seconds, and
while other addresses keep forging CONNECTs and reconnecting, newcomers from 127.0.0.1 join within 8 s each;
against acknowledged PINGs, silent peers and peers that vanish, a late game client and newcomers join within 3 s.
Every row ends with the liveness check: a newcomer joins, the server's CPU falls back and a SIGTERM ends it
within 3 s with status 0. Every process a row starts is stopped at its end, also when a check fails.
Usage: hostile_enet.py parked|fragments|big|flood|connects|json|datagrams|parkers|lockout|pings|silent|vanish|
churn|chaos"""
import signal
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k

HOSTILE = os.environ.get("KIV_HOSTILE_PEER", "")
SANITIZED = "ASAN_OPTIONS" in os.environ
# The folder of an ENet built with AddressSanitizer, for the server of the sanitizer build (tools/asan-enet.sh).
ASAN_ENET = open(os.environ["KIV_ASAN_ENET_FILE"]).read().strip() if os.environ.get("KIV_ASAN_ENET_FILE") else ""
# A frame of 100 ms shows as a gap of up to 100 ms plus one 33 ms step; the rest is room for a loaded machine.
MAX_GAP_MS = 500 if SANITIZED else 250
# ASan keeps freed memory in quarantine (256 MB by default), so a churning server grows by that much more.
MAX_RSS_GROWTH_KB = (800 if SANITIZED else 150) * 1024
ATTACK_S = 8
# Per attack: the hostile processes' modes, seconds of attack, the largest snapshot gap (ms) and server RSS
# (KB, absolute) allowed, and whether the game's bot plays (three slot holders and the observer fill the game).
# A gap of the limit shows a frame of about 100 ms (json), 150 ms (parkers) or 1 s (datagrams).
SETUPS = {
    "json": (["json"] * 3, ATTACK_S, 250, None, False),
    "datagrams": (["datagrams"], 15, 1000, None, True),
    "parkers": (["parkers"], ATTACK_S, 300, 120 * 1024, True),
    "lockout": (["forged", "rejoin"], 15, MAX_GAP_MS, None, True),
    "pings": (["pings"], 12, MAX_GAP_MS, None, True),
    "silent": (["silent"], 14, MAX_GAP_MS, None, True),
    "vanish": (["vanish"], 16, MAX_GAP_MS, None, True),
    "churn": (["churn"], 15, MAX_GAP_MS, None, True),
    "chaos": (["chaos"], 60, MAX_GAP_MS, None, True),
}
# Attacks by connections that hold no player: newcomers and a late game client get in at once.
CROWDS = ("pings", "silent", "vanish", "churn")
FAST_JOIN_MS = 6000 if SANITIZED else 3000
NEWCOMER_MS = 8000
# Half-open connections are given up after 3 s, and a client tries again 3.5 s and 7.5 s after its first try;
# the rest is a loaded machine.
JOIN_AFTER_BURST_MS = 9000
# The liveness check: a newcomer's join, the server's CPU over a quiet stretch, and the time a SIGTERM may take.
LIVE_JOIN_MS = 10000 if SANITIZED else 5000
LIVE_CPU_PERCENT = 60
LIVE_STOP_S = 3


class Proc:
    """A process whose output lines are read by a thread as they come, so that no pipe ever fills."""

    def __init__(self, argv, cwd=None, env=None):
        self.p = k.spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd,
                         env=dict(os.environ, **env) if env else None)
        self.lines = []
        self.t = threading.Thread(target=self._read, daemon=True)
        self.t.start()

    def _read(self):
        for raw in self.p.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def until(self, pred, what, timeout=k.TIMEOUT):
        end = time.time() + timeout
        seen = 0
        while time.time() < end:
            while seen < len(self.lines):
                if pred(self.lines[seen]):
                    return self.lines[seen]
                seen += 1
            if self.p.poll() is not None and seen >= len(self.lines):
                self.t.join(1)
                if seen >= len(self.lines):
                    break
            time.sleep(0.02)
        self.stop()
        k.fail("expected %s, saw:\n%s" % (what, "\n".join(self.lines[-40:])))

    def stop(self):
        k.kill_group(self.p)
        self.t.join(5)
        return self.p.returncode

    def term(self, seconds):
        """SIGTERM, then the status it ended with within seconds (None when it did not end)."""
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
        try:
            return self.p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for l in f:
                if l.startswith("VmRSS:"):
                    return int(l.split()[1])
    except OSError:
        pass
    return 0


def ticks(lines):
    return [int(m.group(1)) for m in (re.match(r"\$ client: tick (\d+)", l) for l in lines) if m]


def cpu_s(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            v = f.read().rsplit(")", 1)[1].split()
        return (int(v[11]) + int(v[12])) / float(os.sysconf("SC_CLK_TCK"))
    except (OSError, IndexError, ValueError):
        return 0.0


def newcomers(port, seconds, shown, limit_ms=NEWCOMER_MS):
    """Newcomers from 127.0.0.1, one after the other for `seconds`: each must get a player slot in time."""
    end, times = time.time() + seconds, []
    while time.time() + limit_ms / 1000.0 < end:
        p = Proc([HOSTILE, str(port), "join", str(limit_ms // 1000 + 2)])
        try:
            p.p.wait(timeout=limit_ms / 1000.0 + 10)
        finally:
            p.stop()
        m = [int(l.split()[3]) for l in p.lines if l.startswith("watch: joined in ")]
        k.check(m and m[0] <= limit_ms, "newcomer", "a slot within %d ms, saw %s" % (limit_ms, p.lines), shown())
        times += m
        time.sleep(1)
    print("newcomers joined in %s ms" % times)


def alive(server, port, shown):
    """The liveness check after an attack: a newcomer joins, the server's CPU falls back and a SIGTERM ends it
    within LIVE_STOP_S with status 0. What it saw, for the row's summary line."""
    k.check(server.p.poll() is None, "liveness", "the server still running, it ended with %s" % server.p.returncode,
            shown())
    p = Proc([HOSTILE, str(server.port), "join", str(LIVE_JOIN_MS // 1000 + 2)])
    try:
        p.p.wait(timeout=LIVE_JOIN_MS / 1000.0 + 10)
    finally:
        p.stop()
    joined = [int(l.split()[3]) for l in p.lines if l.startswith("watch: joined in ")]
    k.check(joined and joined[0] <= LIVE_JOIN_MS, "liveness", "a newcomer's slot within %d ms after the attack, saw "
            "%s" % (LIVE_JOIN_MS, p.lines), shown())
    before, t0 = cpu_s(server.p.pid), time.time()
    time.sleep(2)
    cpu = (cpu_s(server.p.pid) - before) * 100 / (time.time() - t0)
    k.check(cpu <= LIVE_CPU_PERCENT, "liveness", "the server's CPU back under %d %% after the attack, saw %.0f %%" %
            (LIVE_CPU_PERCENT, cpu), shown())
    t0 = time.time()
    status = server.term(LIVE_STOP_S)
    k.check(status == 0, "liveness", "SIGTERM ends the server within %d s with status 0, saw %s after %.1f s" %
            (LIVE_STOP_S, status, time.time() - t0), shown())
    return "newcomer after the attack joined in %d ms, server CPU then %.0f %%, stopped in %.1f s" % (
        joined[0] if joined else -1, cpu, time.time() - t0)


def test_attack(attack):
    with k.stopping() as procs:

        def start(argv, cwd=None, env=None):
            procs.append(Proc(argv, cwd=cwd, env=env))
            return procs[-1]

        run_attack(attack, start)


def run_attack(attack, start):
    modes, attack_s, max_gap, max_rss, with_bot = SETUPS.get(attack, ([attack], ATTACK_S, MAX_GAP_MS, None, True))
    if SANITIZED:
        max_gap, max_rss = max(max_gap * 2, MAX_GAP_MS), max_rss and max_rss + MAX_RSS_GROWTH_KB
    port = k.free_udp_port()
    cwd = tempfile.mkdtemp(prefix="kiv_hostile_")
    game = [k.KIVGAME, "-headless"]
    server = start(game + ["-server", str(port)], cwd=cwd, env=ASAN_ENET and {"LD_LIBRARY_PATH": ASAN_ENET})
    server.port = port
    server.until(lambda l: l == "$ server: listening on port %d" % port, "the server listening")
    if ASAN_ENET:
        with open("/proc/%d/maps" % server.p.pid) as f:
            k.check(os.path.join(ASAN_ENET, "libenet.so.7") in f.read(), "ENet", "the server on the ENet in %s" %
                    ASAN_ENET, [])
    bot = start(game + ["-join", "127.0.0.1:%d" % port, "-bot", "1"] if with_bot else ["true"], cwd=cwd)
    if with_bot:
        bot.until(lambda l: re.match(r"\$ client: joined as player \d$", l), "the bot's player slot")
    watch = start([HOSTILE, str(port), "watch", str(attack_s + 6)])
    watch.until(lambda l: l.startswith("watch: joined in "), "the observer's player slot")
    if with_bot:
        bot.until(lambda l: l.startswith("$ client: tick "), "the bot playing")
    time.sleep(1)
    base = rss_kb(server.p.pid)
    peak = [base]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb(server.p.pid))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    bot_before, cpu_before, t0 = len(bot.lines), cpu_s(server.p.pid), time.time()
    hostiles = [start([HOSTILE, str(port), mode, str(attack_s)]) for mode in modes]
    hostile = hostiles[0]
    shown = lambda: server.lines[-60:] + ["--- hostile"] + sum((h.lines for h in hostiles), []) + ["--- observer"
                                                                                                   ] + watch.lines
    if attack == "json":
        for h in hostiles:
            h.until(lambda l: l.startswith("watch: joined in "), "the attacker's player slot")
    if attack == "lockout":
        time.sleep(2)
        newcomers(port, attack_s - 3, shown)
    late = None
    if attack in CROWDS:
        time.sleep(2)
        late, began = start(game + ["-join", "127.0.0.1:%d" % port, "-bot", "1"], cwd=cwd), time.time()
        while time.time() - began < FAST_JOIN_MS / 1000.0 + 5 and not [l for l in late.lines if "joined as" in l]:
            time.sleep(0.02)
        late_ms = (time.time() - began) * 1000
        print("late game client joined in %.0f ms" % late_ms)
        k.check(late_ms <= FAST_JOIN_MS + 1000, "late client", "a slot within %d ms (and its start), took %.0f ms" %
                (FAST_JOIN_MS, late_ms), late.lines)
        newcomers(port, attack_s - 3 - (time.time() - t0), shown, FAST_JOIN_MS)
    if attack == "connects":
        hostile.until(lambda l: l.startswith("hostile: "), "the burst sent")
        newcomer = start([HOSTILE, str(port), "watch", str(JOIN_AFTER_BURST_MS // 1000 + 3)])
        line = newcomer.until(lambda l: l.startswith("watch: joined in "), "the newcomer's player slot",
                              timeout=JOIN_AFTER_BURST_MS / 1000.0 + 5)
        joined_ms = int(line.split()[3])
        print("newcomer joined in %d ms after the burst" % joined_ms)
        k.check(joined_ms <= JOIN_AFTER_BURST_MS, "newcomer", "a slot within %d ms of the burst, took %d ms" %
                (JOIN_AFTER_BURST_MS, joined_ms), newcomer.lines)
        newcomer.stop()
        time.sleep(max(0, ATTACK_S - JOIN_AFTER_BURST_MS / 1000.0))
    for h in hostiles:
        h.p.wait(timeout=attack_s + 20)
        h.stop()
    cpu = (cpu_s(server.p.pid) - cpu_before) * 100 / max(time.time() - t0, 0.1)
    if late:
        late.stop()
    summary = watch.until(lambda l: l.startswith("watch: snapshots "), "the observer's summary", timeout=15)
    done.set()
    sampler.join()
    bot_during = bot.lines[bot_before:]
    bot.stop()
    live = alive(server, port, shown)
    server.stop()

    shown = shown()
    m = re.match(r"watch: snapshots (\d+) max_gap (\d+) ms disconnected (\d+)", summary)
    k.check(m and int(m.group(3)) == 0, "observer", "never disconnected: %s" % summary, shown)
    k.check(m and int(m.group(1)) >= 100, "snapshots", "a snapshot every step, saw %s" % summary, shown)
    k.check(m and int(m.group(2)) <= max_gap, "frames", "no gap over %d ms between snapshots: %s" %
            (max_gap, summary), shown)
    k.check(peak[0] - base <= MAX_RSS_GROWTH_KB, "memory", "server RSS growth under %d KB, %d KB to %d KB" %
            (MAX_RSS_GROWTH_KB, base, peak[0]), shown)
    k.check(not max_rss or peak[0] <= max_rss, "memory", "server RSS under %d KB, peak %d KB" % (max_rss or 0,
                                                                                             peak[0]), shown)
    seen = ticks(bot_during)
    k.check(not with_bot or len(seen) >= attack_s - 2 and seen == sorted(seen) and seen and
            seen[-1] - seen[0] >= 30 * (attack_s - 3), "bot",
            "the bot's world ticking on through the attack, saw ticks %s" % seen, bot.lines)
    k.check(not any("client: disconnected" in l for l in bot.lines), "bot", "never disconnected", bot.lines)
    if attack in ("parked", "fragments"):
        k.check(any(re.match(r".*net: peer \d+ disconnected: \d+ commands and \d+ bytes queued, over the limit", l)
                    for l in server.lines), "limit", "the hostile peer disconnected with its log line", shown)
    print("%s: %s; server CPU %.0f %%; server RSS %d KB to %d KB; %s; %d server limit lines; %s" % (
        attack, summary, cpu, base, peak[0], " ".join(l for l in hostile.lines if l.startswith("hostile: ")) or "?",
        len([l for l in server.lines if "net: " in l]), live))
    for l in [l for l in server.lines if "net: " in l][:5]:
        print("  " + l)
    bad = [l for l in server.lines + bot.lines if "Lua error" in l or "stack traceback" in l]
    k.check(not bad, "scripts", "no script error, saw %s" % bad[:3], shown)


if __name__ == "__main__":
    test_attack(sys.argv[1])
    k.finish()
