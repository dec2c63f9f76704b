#!/usr/bin/env python3
"""The last step of `make test` and `make test-windows`: the processes a test run started that are still alive.
The run puts KIV_TEST_RUN=<id> in the environment of everything it starts; this finds the processes that carry
it, gives them a few seconds to end by themselves (a Wine server stopping, a process being reaped), then kills
the rest and fails with their command lines.
    tools/leftovers.py RUN_ID [seconds to wait, default 5]"""
import os
import signal
import sys
import time


def carrying(run):
    """{pid: command line} of the processes whose environment holds KIV_TEST_RUN=run."""
    mark = b"KIV_TEST_RUN=" + run.encode()
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmd = f.read().rstrip(b"\0").replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:  # gone meanwhile, or not ours to read
            continue
        found[int(name)] = cmd
    return found


def main():
    if len(sys.argv) < 2 or not sys.argv[1]:
        print("usage: %s RUN_ID [seconds]" % sys.argv[0], file=sys.stderr)
        return 2
    run, grace = sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    deadline = time.time() + grace
    left = carrying(run)
    while left and time.time() < deadline:
        time.sleep(0.2)
        left = carrying(run)
    if not left:
        return 0
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    print("FAIL: %d process(es) of this test run still running %.0f s after it ended, now killed:" %
          (len(left), grace))
    for pid, cmd in sorted(left.items()):
        print("  %d: %s" % (pid, cmd))
    return 1


if __name__ == "__main__":
    sys.exit(main())
