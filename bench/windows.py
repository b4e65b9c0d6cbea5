"""Figures of the Windows build under wine: start to the first screen, the
level-8 tick against its 50 ms, memory, and whether the probe, reading the
console as often as it can, ever catches a level-8 frame half drawn.

Usage: python3 bench/windows.py build-windows/mzq.exe build-test/windows/tests/win/probe.exe [runs]
       [--lang zh-CN|zh-TW|en]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "win"))
import win_game  # noqa: E402
import editions  # noqa: E402

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def game_pids(g):
    """The wine processes of this game's own program: wine leaves them to
    init, so they are told by the prefix they run in (each game has its
    own) and by the program they run, the game's exe (not the probe nor
    the console that name it among their arguments)."""
    prefix = ("WINEPREFIX=" + g.env["WINEPREFIX"]).encode()
    name = os.path.basename(g.exe).lower().encode()
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue  # another user's, or one that has ended
        if prefix in env and program.replace(b"\\", b"/").rsplit(b"/", 1)[-1].lower() == name:
            pids.append(pid)
    return pids


def memory_kb(g):
    """VmRSS and VmHWM of the game's wine process (its loader included)."""
    pids = game_pids(g)
    if len(pids) != 1:
        raise RuntimeError("%d processes of the game in its prefix, not one" % len(pids))
    with open("/proc/%s/status" % pids[0]) as f:
        st = dict(l.split(":", 1) for l in f if ":" in l)
    return int(st["VmRSS"].split()[0]), int(st["VmHWM"].split()[0])


def login(g, ed):
    """The fresh code, no network: the hub."""
    s = g.wait_for(ed.fresh_code(), timeout=120)
    g.type(ed.fresh_code().search(s.text()).group(1))
    g.wait_for(ed.network())
    g.type("0")
    g.wait_for(ed.hub())


def into_level8(g, ed):
    """From the hub: debug mode 3, level 8, story skipped; its first frame (mileage 248)."""
    g.key("c")
    g.wait_for(ed.command_console())
    g.type("/test2-8-3")
    g.wait_for(ed.debug_mode(3))
    g.key("x")
    time.sleep(0.3)
    g.type("/exit")
    g.wait_for(ed.hub())
    g.key("2")
    g.wait_for(ed.level8_in_menu())
    g.key("4")
    g.wait_for(ed.level8_story(), timeout=10)
    g.key("ctrl+z")  # skips the story
    g.wait_for(ed.mileage() + "248")


def one_game(exe, probe, ed):
    work = tempfile.mkdtemp(prefix="mzq-bench-")
    shutil.copytree(os.path.join(REPO, "strings"), os.path.join(work, "strings"))
    g = win_game.WinGame(exe, probe, work, args=ed.args())
    try:
        # From wineconsole's start (the prefix booted) to the login on the screen.
        g.wait_for(ed("初始存档码:"), timeout=30)
        start_ms = (time.time() - g.launched) * 1000
        login(g, ed)
        into_level8(g, ed)
        g.watch(6000)
        time.sleep(0.3)
        g.focus()
        g.keydown("x", focus=False)
        g.keyup("x")
        held = False
        deadline = time.time() + 1.5
        mem = (0, 0)
        while time.time() < deadline:
            p = player_row(g.frames[-1][1], ed) if g.frames else None
            if p and not held and p[1] >= 9:
                g.keydown("w", focus=False)
                held = True
            elif p and held and p[1] <= 5:
                g.keyup("w")
                held = False
            time.sleep(0.005)
        mem = memory_kb(g)
        if held:
            g.keyup("w")
        g.wait_for(ed.level8_over(), timeout=15)
        ticks = {}
        frames = g.watched()
        for at, screen in frames:
            p = player_row(screen, ed)
            if p is not None:
                ticks.setdefault(p[0], at)
        miles = sorted(ticks)
        periods = [ticks[b] - ticks[a] for a, b in zip(miles, miles[1:]) if b == a + 1][1:]
        return start_ms, periods, mem, ride_frames(frames, ed)
    finally:
        g.close()
        shutil.rmtree(work, ignore_errors=True)


def player_row(screen, ed):
    lines = screen.lines()
    for i, line in enumerate(lines):
        if line.startswith(ed.mileage()):
            grid = lines[i + 1:i + 16]
            rows = [r for r, l in enumerate(grid) if ed.glyph("我") in l]
            if len(rows) == 1 and len(grid) == 15:
                return int(line[len(ed.mileage()):]), rows[0]
    return None


def whole(screen, ed):
    """A level-8 frame as the game draws it: a line of text, the mileage, then
    the pipe's 15 rows between two whole walls with the player in one of
    them, and nothing below."""
    lines = screen.lines()
    while lines and not lines[-1]:
        lines.pop()
    if len(lines) != 17 or not lines[1].startswith(ed.mileage()) or not lines[0]:
        return False
    grid = lines[2:]
    return (grid[0].startswith(ed.glyph("墙") * 3) and grid[14] == grid[0] and
            sum(l.count(ed.glyph("我")) for l in grid) == 1)


def ride_frames(frames, ed):
    """(frames, half drawn) of the ride, from its first whole frame to its
    last: every other screen between them is one caught half drawn."""
    marks = [whole(screen, ed) for _, screen in frames]
    if True not in marks:
        return 0, 0
    first, last = marks.index(True), len(marks) - 1 - marks[::-1].index(True)
    ride = marks[first:last + 1]
    return len(ride), ride.count(False)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("exe")
    ap.add_argument("probe")
    ap.add_argument("runs", nargs="?", type=int, default=3)
    editions.add_argument(ap)
    args = ap.parse_args()
    ed = editions.Edition(args.lang)
    exe, probe, runs = args.exe, args.probe, args.runs
    starts, periods, mems, seen, half = [], [], [], 0, 0
    for _ in range(runs):
        s, p, m, (n, h) = one_game(exe, probe, ed)
        starts.append(s)
        periods += p
        mems.append(m)
        seen += n
        half += h
    print("start to first screen (from starting wineconsole, prefix booted; a read costs ~30 ms): "
          "median %.0f ms, min %.0f, max %.0f over %d runs" %
          (statistics.median(starts), min(starts), max(starts), runs))
    print("level-8 tick (frame to frame as the console shows it), target 50 ms: "
          "median %.1f ms, min %d, max %d over %d ticks" %
          (statistics.median(periods), min(periods), max(periods), len(periods)))
    print("memory of the game's own wine process during the ride: RSS %d KiB, peak %d KiB (max of runs)"
          % (max(m[0] for m in mems), max(m[1] for m in mems)))
    print("level-8 frames read by the probe during the ride: %d, half drawn %d" % (seen, half))


if __name__ == "__main__":
    main()
