#!/usr/bin/env python3
"""Figures of level 8 with the real binary in a terminal (tmux, no kitty protocol):

- the tick period (time between two frames reaching the terminal) against the 50 ms sleep,
- CPU time of the game per tick,
- bytes written per frame.

Each ride starts level 8 from the hub and lets the player sink onto the bottom
wall (no W), which gives seven frames drawn over the previous one. The frames'
bytes are logged with their arrival times by tmux pipe-pane; the game's CPU
time is read from /proc/PID/schedstat while it rides.

Compare the bytes with a frame written whole with a colour before every glyph:
build with -DMZQ_BENCH=ON and run bench/level8_bench (naive_bytes_per_frame).

Usage: bench/level8.py [build/mzq] [rides] [--lang zh-CN|zh-TW|en]
       (a release build: ./play builds one)
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import tmux_game  # noqa: E402
import editions  # noqa: E402

FRAMES_PER_RIDE = 7  # ticks 2 to 8; the ninth frame goes out with the crash screen


def stamp(log):
    """pipe-pane's end: logs the time and size of every chunk of output."""
    with open(log, "w") as out:
        while True:
            data = os.read(0, 65536)
            if not data:
                return
            out.write("%.6f %d\n" % (time.monotonic(), len(data)))
            out.flush()


def cpu_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def read_log(log):
    with open(log) as f:
        return [(float(t), int(n)) for t, n in (line.split() for line in f if line.strip())]


def groups(chunks, gap=0.005):
    """Chunks closer than `gap` seconds are one write of the game: (start, bytes)."""
    out = []
    last = None
    for t, n in chunks:
        if last is not None and t - last < gap:
            out[-1][1] += n
        else:
            out.append([t, n])
        last = t
    return out


def cpu_at(samples, t):
    """The game's CPU time at time t, interpolated between samples."""
    for (t0, c0), (t1, c1) in zip(samples, samples[1:]):
        if t0 <= t <= t1:
            return c0 + (c1 - c0) * (t - t0) / (t1 - t0) if t1 > t0 else c0
    return None


def ride(g, log, pid, ed):
    g.keys("2")
    g.wait_for(ed.level8_in_menu())
    g.keys("4")
    g.wait_for(ed.level8_story(), timeout=8)
    g.keys("C-z")
    g.wait_for(ed.mileage() + "0")
    time.sleep(0.3)  # lets the story's Ctrl+Z go by
    start = time.monotonic()
    samples = [(start, cpu_ns(pid))]  # the first frame follows the key at once
    g.keys("x")
    while time.monotonic() - start < 0.8:
        samples.append((time.monotonic(), cpu_ns(pid)))
        time.sleep(0.002)
    g.wait_for(ed("按任意键返回首页"), timeout=15)
    g.keys("x")
    g.wait_for(ed.hub())
    frames = [gr for gr in groups(read_log(log)) if gr[0] > start][:FRAMES_PER_RIDE]
    periods = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
    c0, c1 = cpu_at(samples, frames[0][0]), cpu_at(samples, frames[-1][0])
    cpu = (c1 - c0) / len(periods) if c0 is not None and c1 is not None else None
    return periods, [n for _, n in frames], cpu


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--stamp":
        return stamp(sys.argv[2])
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/mzq")
    ap.add_argument("rides", nargs="?", type=int, default=15)
    editions.add_argument(ap)
    args = ap.parse_args()
    ed = editions.Edition(args.lang)
    tmux_game.BINARY = os.path.abspath(args.binary)
    rides = args.rides
    g = tmux_game.Game(ed.args())
    logdir = tempfile.mkdtemp(prefix="mzq-bench-")
    log = os.path.join(logdir, "out.log")
    try:
        code = ed.fresh_code().search(g.wait_for(ed.fresh_code())).group(1)
        g.type(code)
        g.wait_for(ed.network())
        g.type("0")
        g.wait_for(ed.hub())
        pid = g.pid()
        g._tmux("pipe-pane", "-o", "-t", "g",
                "%s -u %s --stamp %s" % (sys.executable, os.path.abspath(__file__), log))
        time.sleep(0.3)
        periods, sizes, cpus = [], [], []
        for _ in range(rides):
            p, s, c = ride(g, log, pid, ed)
            periods += p
            sizes += s
            if c is not None:
                cpus.append(c)
    finally:
        g.close()
        shutil.rmtree(logdir, ignore_errors=True)
    med = statistics.median(periods)
    print("%s: rides: %d, tick periods: %d, frames: %d"
          % (args.lang, rides, len(periods), len(sizes)))
    print("tick period: median %.2f ms (%.3f x 50 ms), min %.2f, max %.2f"
          % (med * 1000, med / 0.05, min(periods) * 1000, max(periods) * 1000))
    if cpus:
        print("CPU per tick: median %.0f us, mean %.0f us"
              % (statistics.median(cpus) / 1000, statistics.mean(cpus) / 1000))
    print("bytes per frame: median %d, mean %.1f, max %d"
          % (statistics.median(sizes), statistics.mean(sizes), max(sizes)))


if __name__ == "__main__":
    main()
