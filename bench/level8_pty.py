#!/usr/bin/env python3
"""Level 8 in a pseudo-terminal in kitty mode: the time from a W press to the
frame in which the player rises.

This script is the terminal: it runs the real binary on a pty, answers its
keyboard-protocol queries granting the flags it pushes (1|2|8: presses,
repeats and releases, the held-key model), and reads the frames it draws.
Level 8 runs again and again in debug mode 3 (the command console's
/test2-8-3); whenever the player has sunk to row 8 of the pipe, W goes down at
a phase of the tick and up again once the player rises. The time counts from
writing the press to reading the end of that frame (synchronized output's
end). `--grant 9` (flags 1|8, as tmux grants) plays the press-only model for
comparison; `--lang` plays another edition.

Most of that time is the wait for the next sample, 0 to 50 ms as the
press's phase falls. Drawn at random for each press, the phases alone put
the median of a run of 171 samples anywhere from 21 to 30 ms (98 runs in
100): they are spread evenly over the tick instead. And each press is timed
against the ticks the game kept: its samples fall on a grid from the key
that starts the ride (each sleeps to a deadline 50 ms after the last), every
frame read is a tick's, two read as one included, and no frame comes before
its deadline, so the grid is at most the soonest frame's lead. A press is
then the wait for the first deadline after it (what the tick allows) and
what came beyond it. A press that came after a deadline the game woke late
for is taken by that late sample, sooner than the tick allows; it is
counted apart, as is one taken a sample late.

Usage: bench/level8_pty.py [build/mzq] [--samples 100] [--grant 11] [--lang zh-CN|zh-TW|en]
       (a release build: ./play builds one)
"""

import argparse
import codecs
import fcntl
import math
import os
import pty
import random
import re
import select
import shutil
import statistics
import struct
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from kitty_peer import Peer  # noqa: E402
import editions  # noqa: E402

COLS, ROWS = 80, 30
PIPE_TOP, PIPE_ROWS = 2, 15  # level 8: the stage message and the mileage above the pipe
TICK = 0.050


def wide(cp):
    return (0x1100 <= cp <= 0x115f or 0x2e80 <= cp <= 0xa4cf or 0xac00 <= cp <= 0xd7a3 or
            0xf900 <= cp <= 0xfaff or 0xfe30 <= cp <= 0xfe4f or 0xff00 <= cp <= 0xff60 or
            0xffe0 <= cp <= 0xffe6)


class Screen:
    """Enough of a terminal's screen to read the game: cursor moves, clears,
    text of one or two cells; counts the synchronized frames that end."""

    SEQ = re.compile(r"\x1b\[([?>=<]?)([0-9;:]*)([ -/]*)([@-~])")

    def __init__(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.pending = ""

    def csi(self, params, final):
        n = [int(p) if p.isdigit() else 0 for p in params.split(";")]
        at = lambda i, d: n[i] if i < len(n) and n[i] > 0 else d  # noqa: E731
        if final in "Hf":
            self.row, self.col = min(ROWS - 1, at(0, 1) - 1), min(COLS - 1, at(1, 1) - 1)
        elif final == "C":
            self.col = min(COLS - 1, self.col + at(0, 1))
        elif final == "D":
            self.col = max(0, self.col - at(0, 1))
        elif final == "A":
            self.row = max(0, self.row - at(0, 1))
        elif final == "B":
            self.row = min(ROWS - 1, self.row + at(0, 1))
        elif final == "G":
            self.col = min(COLS - 1, at(0, 1) - 1)
        elif final == "J" and params in ("2", "3"):
            self.clear()
        elif final == "K":
            line = self.cells[self.row]
            line[self.col:] = [" "] * (COLS - self.col)

    def clear(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]

    def put(self, ch):
        w = 2 if wide(ord(ch)) else 1
        if self.col + w > COLS:
            self.col, self.row = 0, min(ROWS - 1, self.row + 1)
        self.cells[self.row][self.col] = ch
        if w == 2 and self.col + 1 < COLS:
            self.cells[self.row][self.col + 1] = ""
        self.col += w

    def feed(self, data):
        text = self.pending + self.decoder.decode(data)
        self.pending = ""
        frames, i = 0, 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = self.SEQ.match(text, i, i + 64)
                if not m:
                    if len(text) - i < 64:
                        self.pending = text[i:]  # an escape cut in two
                        break
                    i += 2
                    continue
                prefix, params, final = m.group(1), m.group(2), m.group(4)
                if prefix == "":
                    self.csi(params, final)
                elif prefix == "?" and params == "2026" and final == "l":
                    frames += 1
                elif prefix == "?" and params == "1049":
                    self.clear()
                i = m.end()
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.row = min(ROWS - 1, self.row + 1)
            elif ch == "\b":
                self.col = max(0, self.col - 1)
            elif ch >= " ":
                self.put(ch)
            i += 1
        return frames

    def text(self):
        return "\n".join("".join(line).rstrip() for line in self.cells)

    def pipe_row(self, player):
        lines = self.text().split("\n")[PIPE_TOP:PIPE_TOP + PIPE_ROWS]
        return next((r for r, line in enumerate(lines) if player in line), None)


class Game:
    def __init__(self, binary, grant, ed):
        self.dir = tempfile.mkdtemp(prefix="mzq-bench-pty-")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.dir)
            os.execve(binary, [binary] + ed.args(), env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.peer = Peer(self.fd, grant)
        self.screen = Screen()
        self.ed = ed
        self.player = ed.glyph("我")
        # (when read, frames ended, the pipe still shown) of each read, while a ride keeps them
        self.ends = None

    def pump(self, timeout):
        """Reads what comes within `timeout` s: (when read, frames ended)."""
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return None
        data = os.read(self.fd, 65536)
        at = time.monotonic()
        if not data:
            raise RuntimeError("the game ended")
        self.peer.answer(data)
        frames = self.screen.feed(data)
        if frames and self.ends is not None:
            self.ends.append((at, frames, self.row() is not None))
        return at, frames

    def until(self, test, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not test():
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("timed out; screen:\n" + self.screen.text())
            self.pump(left)

    def sees(self, text, timeout=10.0):
        """Waits for a text, or a pattern; returns the match."""
        find = text.search if isinstance(text, re.Pattern) else lambda s: text in s
        self.until(lambda: find(self.screen.text()), timeout)
        return find(self.screen.text())

    def row(self):
        return self.screen.pipe_row(self.player)

    def press(self, key):
        self.peer.send(self.peer.key(key, 1))

    def release(self, key):
        self.peer.send(self.peer.key(key, 3))

    def tap(self, key):
        self.press(key)
        self.settle(0.02)
        self.release(key)

    def settle(self, seconds):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.pump(left)

    def line(self, text):
        self.peer.command("text " + text)
        self.tap("Return")

    def close(self):
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)
        shutil.rmtree(self.dir, ignore_errors=True)


class Phases:
    """Phases of the tick for the presses: each block of them spread evenly
    over it, in a shuffled order."""

    def __init__(self, block=10):
        self.block, self.left = block, []

    def next(self):
        if not self.left:
            self.left = random.sample(range(self.block), self.block)
        return (self.left.pop() + random.random()) / self.block * TICK


class Press:
    """One press of W: when it went, and the frames (by tick of the ride) it
    came between."""

    def __init__(self, sent, rise_tick, seen):
        self.sent, self.rise_tick, self.seen = sent, rise_tick, seen


def ride(g, out, phases):
    """One run of level 8 from the hub; appends a Press per W pressed."""
    ed = g.ed
    g.tap("2")
    g.sees(ed.level8_in_menu())
    g.tap("4")
    g.sees(ed.level8_story())
    g.press("ctrl+z")  # held: skips the story
    g.sees(ed.mileage())
    g.release("ctrl+z")
    g.settle(0.1)
    # The ride's ticks from the key that starts it: its first sample is at
    # once, then one each 50 ms. Every frame that ends is one tick's, even
    # two read together.
    g.ends = []
    g.tap("x")
    presses = []
    while True:
        g.until(lambda: g.row() is None or g.row() >= 8, 5)
        last = g.row()
        if last is None:
            break  # the run is over
        g.settle(phases.next())
        last = g.row()
        if last is None:
            break
        sent = time.monotonic()
        g.press("w")
        seen = None
        deadline = sent + 2
        while seen is None and time.monotonic() < deadline:
            got = g.pump(deadline - time.monotonic())
            if not got or not got[1]:
                continue
            row = g.row()
            if row is None:
                break
            if row < last:
                seen = got[0]
            last = row
        g.release("w")
        if seen is None:
            break
        presses.append(Press(sent, sum(n for _, n, _ in g.ends) - 1, seen))
    # The ride's frames, the end screen's left out.
    ticks = [at for at, n, pipe in g.ends if pipe for _ in range(n)]
    g.ends = None
    # No sample comes before its deadline, nor a frame before its sample: the
    # grid is at most the earliest of the frames' leads on it (the frame read
    # soonest after its sample).
    grid = min((at - k * TICK for k, at in enumerate(ticks)), default=0)
    for p in presses:
        p.deadline = grid + p.rise_tick * TICK  # of the sample that took it
        p.next_tick = math.ceil((p.sent - grid) / TICK)  # the first after the press
    out += presses
    g.until(lambda: ed.level8_over().search(g.screen.text()), 10)
    g.settle(0.3)
    g.tap("x")
    g.sees(ed.hub())


def summary(xs):
    s = sorted(xs)
    p99 = s[min(len(s) - 1, int(0.99 * len(s)))]
    return "median %.1f ms, p99 %.1f ms, max %.1f ms" % (statistics.median(s), p99, s[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/mzq")
    ap.add_argument("--samples", type=int, default=100)
    ap.add_argument("--grant", type=int, default=11)
    editions.add_argument(ap)
    args = ap.parse_args()
    ed = editions.Edition(args.lang)
    g = Game(os.path.abspath(args.binary), args.grant, ed)
    out = []
    phases = Phases()
    try:
        code = g.sees(ed.fresh_code()).group(1)
        g.line(code)
        g.sees(ed.network())
        g.line("0")
        g.sees(ed.hub())
        g.tap("c")
        g.sees(ed.command_console())
        g.line("/test2-8-3")
        g.sees(ed.debug_mode(3))
        g.tap("x")
        g.settle(0.2)
        g.line("/exit")
        g.sees(ed.hub())
        deadline = time.monotonic() + 150
        while len(out) < args.samples and time.monotonic() < deadline:
            ride(g, out, phases)
    finally:
        g.close()
    if not out:
        sys.exit("no samples")
    ms = lambda t: t * 1000  # noqa: E731
    on_tick = [p for p in out if p.rise_tick == p.next_tick]
    early = sum(p.rise_tick < p.next_tick for p in out)
    print("level 8 in a pty (%s), flags granted %d: W pressed -> the frame in which the player "
          "rises, %d samples: %s" % (args.lang, args.grant, len(out),
                                     summary([ms(p.seen - p.sent) for p in out])))
    if on_tick:
        print("  taken at the first sample after the press, %d: the wait for it (what the tick "
              "allows) %s; beyond it, to the frame read: %s"
              % (len(on_tick), summary([ms(p.deadline - p.sent) for p in on_tick]),
                 summary([ms(p.seen - p.deadline) for p in on_tick])))
    print("  taken by a sample the game woke late for, after its deadline (shorter than the tick "
          "allows): %d; a sample or more after the first: %d"
          % (early, sum(p.rise_tick > p.next_tick for p in out)))


if __name__ == "__main__":
    main()
