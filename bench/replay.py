#!/usr/bin/env python3
"""Figures of headless replays of long recordings (the login, then key
releases on the hub, then the achievements), 30, 100 and 300 MB, generated
in a temporary folder and removed after:

- peak resident memory of each (target: the same for all, at most 32 MiB),
- time per million key lines (target: the same for all: time proportional
  to the keys).

Usage: bench/replay.py [build/mzq]   (a release build: ./play builds one)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_replays  # noqa: E402

KEY_LINE = len("300 release A\n")


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/mzq")
    test_replays.tmux_game.BINARY = binary  # the recordings name its version
    work = tempfile.mkdtemp(prefix="mzq-bench-")
    try:
        path = os.path.join(work, "long.rec")
        for mb in (30, 100, 300):
            test_replays.long_recording(path, mb * 1000 * 1000)
            keys = os.path.getsize(path) / KEY_LINE
            t0 = time.monotonic()
            game = subprocess.Popen([binary, "--replay", path, "--headless"], cwd=work,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # The high-water mark as last seen (the rusage of a child forked
            # from Python counts Python's pages too).
            peak = 0
            while game.poll() is None:
                peak = max(peak, peak_rss_kib(game.pid))
                time.sleep(0.01)
            seconds = time.monotonic() - t0
            if game.returncode != 0:
                sys.exit("status %d" % game.returncode)
            print("%4d MB: peak RSS %6.1f MiB, %5.2f s, %.2f s per million keys"
                  % (mb, peak / 1024, seconds, seconds / keys * 1e6))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
