"""No test leaves a process behind: a script that starts the binary, an Xvfb server or a window manager through
kivrun and then fails a check, overruns a time limit or is stopped by SIGTERM leaves nothing of its run
(tools/leftovers.py finds nothing with its run id); a process that escaped is found, named and killed."""
import os
import signal
import subprocess
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k

LEFTOVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "leftovers.py")
# The script of one row: starts what its first argument names, says so, then ends the way its second one says.
SCRIPT = r"""
import sys, time
sys.path.insert(0, %r)
import kivrun as k
start, end = sys.argv[1:]
if start == "engine":
    run = k.Live(["-mod", k.mod_path("signals.lua"), "-role", "idle"])
    run.until(lambda l: l == "$ ready", "the engine")
else:
    k.under_xvfb(640)
    wm = k.WindowManager().__enter__()
print("started", flush=True)
if end == "fail":
    k.fail("a check fails")
if end == "timeout":
    k.run(["-mod", k.mod_path("signals.lua"), "-role", "idle"], timeout=3)
time.sleep(60)
""" % os.path.dirname(os.path.abspath(__file__))

# name, what the script starts, how it ends
ROWS = [
    ("engine, failed check", "engine", "fail"),
    ("engine, time limit overrun", "engine", "timeout"),
    ("engine, SIGTERM", "engine", "sigterm"),
    ("Xvfb and openbox, failed check", "display", "fail"),
    ("Xvfb and openbox, SIGTERM", "display", "sigterm"),
]


def leftovers(run_id, seconds):
    p = subprocess.run([sys.executable, LEFTOVERS, run_id, str(seconds)], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=k.TIMEOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace").splitlines()


def test_rows():
    for name, start, end in ROWS:
        run_id = "leftovers-" + uuid.uuid4().hex
        env = dict(os.environ, KIV_TEST_RUN=run_id)
        if start == "display":
            env.pop("DISPLAY", None)
        p = k.spawn([sys.executable, "-c", SCRIPT, start, end], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    env=env)
        try:
            first = p.stdout.readline().decode("utf-8", "replace").strip()
            if end == "sigterm":
                p.send_signal(signal.SIGTERM)
            p.wait(timeout=k.TIMEOUT)
            out = [first] + p.stdout.read().decode("utf-8", "replace").splitlines()
        finally:
            k.kill_group(p)
        k.check(first == "started" and p.returncode != 0, name + ": the script", "started, then a failure status",
                out + ["status %s" % p.returncode])
        code, lines = leftovers(run_id, 5)
        k.check(code == 0 and not lines, name + ": nothing left", "no process with the run's id", lines)


def test_escaped():
    """A process out of every group the tests kill (a daemon's double fork): the check names it and kills it."""
    run_id = "leftovers-" + uuid.uuid4().hex
    subprocess.run(["sh", "-c", "setsid sleep 300 >/dev/null 2>&1 &"], env=dict(os.environ, KIV_TEST_RUN=run_id),
                   timeout=k.TIMEOUT)
    code, lines = leftovers(run_id, 0.5)
    k.check(code == 1 and any(l.endswith(": sleep 300") for l in lines), "escaped: named", "status 1 and "
            "'sleep 300'", lines + ["status %s" % code])
    code, again = leftovers(run_id, 0)
    k.check(code == 0 and not again, "escaped: killed", "nothing left after the check", again)


if __name__ == "__main__":
    test_rows()
    test_escaped()
    k.finish()
