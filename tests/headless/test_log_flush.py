"""Standard output and error redirected to files get a pass's lines by the next pass: the engine's own reload lines,
which its log call does not flush one by one, and a script's standard-error line, which a Windows C library buffers
when the stream is a file."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kivrun as k

# what the mod reports, what it looked for
ROWS = [
    ("out=true", "the engine's reload line on standard output"),
    ("err=true", "the script's line on standard error"),
]


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def test_flushed_each_pass():
    home = tempfile.mkdtemp(prefix="kiv_flush_")
    p = None
    try:
        shutil.copy(k.mod_path("log_flush.lua"), os.path.join(home, "log_flush.lua"))
        out, err = os.path.join(home, "out.txt"), os.path.join(home, "err.txt")
        with open(out, "wb") as fo, open(err, "wb") as fe:
            p = subprocess.Popen(k.WRAPPER + [k.KIVGAME, "-headless", "-mod", "log_flush.lua", "-out", "out.txt",
                                              "-err", "err.txt"], stdout=fo, stderr=fe, cwd=home)
        deadline = time.time() + k.TIMEOUT
        while "$ ready" not in read(out) and p.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        # Any other time counts as a change, an older one too: the script reloads about two seconds later.
        mod = os.path.join(home, "log_flush.lua")
        older = os.stat(mod).st_mtime - 10
        os.utime(mod, (older, older))
        try:
            code = p.wait(timeout=k.TIMEOUT)
        except subprocess.TimeoutExpired:
            code = None
        lines = read(out).splitlines() + read(err).splitlines()
        k.check(code == 0, "exit status", "0 after the reload, saw %s" % code, lines)
        report = [l for l in lines if l.startswith("$ out=")]
        for want, what in ROWS:
            k.check(report and want in report[0].split(), what, "'%s' a pass after it was written" % want, lines)
    finally:
        if p and p.poll() is None:
            p.kill()
            p.wait()
        shutil.rmtree(home)


if __name__ == "__main__":
    try:
        test_flushed_each_pass()
    except AssertionError as e:
        k.failures.append(str(e))
    k.finish()
