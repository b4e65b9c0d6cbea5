#!/usr/bin/env python3
"""Figures of a whole session with the real binary in tmux:

- time from start to the first full screen (the login screen drawn),
- CPU time used while the game sits 10 s at a key wait (target 0),
- peak resident memory of a short session (login, hub, save).

Usage: bench/session.py [build/mzq]   (a release build: ./play builds one)
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import tmux_game  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    tmux_game.BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/mzq")
    starts = []
    for _ in range(5):
        t0 = time.monotonic()
        g = tmux_game.Game()
        try:
            g.wait_for(re.compile(r"初始存档码:\S{5}"), timeout=10)
            starts.append(time.monotonic() - t0)
        finally:
            g.close()
    starts.sort()
    print("start to first full screen: median %.0f ms (of %d, includes tmux start)"
          % (starts[len(starts) // 2] * 1000, len(starts)))

    g = tmux_game.Game()
    try:
        g.login()
        g.wait_for("冷知识")
        pid = g.pid()
        time.sleep(0.5)
        before = cpu_seconds(pid)
        time.sleep(10)
        idle = cpu_seconds(pid) - before
        print("CPU time during 10 s at the hub's key wait: %.3f s" % idle)
        g.keys("0")
        g.wait_for("修改已生效")
        g.keys("a")
        time.sleep(0.5)
        print("peak RSS of the session: %d KiB" % peak_rss_kib(pid))
    finally:
        g.close()


if __name__ == "__main__":
    main()
