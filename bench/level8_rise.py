#!/usr/bin/env python3
"""Level 8 in a pty in kitty mode: the time from W pressed to the frame in
which the player rises, as the terminal receives it.

The far side of the pty answers the keyboard-protocol query as a kitty
terminal does and sends keys as the protocol's presses and releases. The
game rides level 8 again and again from debug mode 3; whenever the player
has sunk to row 8 the bench waits a random part of a tick, presses W, and
times it to the end of the first synchronized frame that shows the player
higher; then releases W.

Usage: bench/level8_rise.py [build/mzq] [samples]   (a release build: ./play builds one)
"""

import fcntl
import os
import random
import re
import select
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata

COLS, ROWS = 100, 40


class Screen:
    """Just enough of a terminal to see where the game drew what."""

    def __init__(self):
        self.cells = [[" "] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self.pending = ""
        self.decoder = __import__("codecs").getincrementaldecoder("utf-8")("replace")

    def put(self, ch):
        w = 2 if unicodedata.east_asian_width(ch) in "WF" else 1
        if self.col + w > COLS:
            self.col = 0
            self.row = min(ROWS - 1, self.row + 1)
        self.cells[self.row][self.col] = ch
        if w == 2 and self.col + 1 < COLS:
            self.cells[self.row][self.col + 1] = ""
        self.col += w

    def csi(self, params, final):
        n = [int(p) if p.isdigit() else 0 for p in params.split(";")]
        at = lambda i, d: n[i] if i < len(n) and n[i] > 0 else d  # noqa: E731
        if final in "Hf":
            self.row, self.col = min(ROWS - 1, at(0, 1) - 1), min(COLS - 1, at(1, 1) - 1)
        elif final == "C":
            self.col = min(COLS - 1, self.col + at(0, 1))
        elif final == "J" and params in ("2", "3"):
            self.cells = [[" "] * COLS for _ in range(ROWS)]
        elif final == "K":
            for c in range(self.col, COLS):
                self.cells[self.row][c] = " "

    def feed(self, data):
        """Takes bytes; returns the number of synchronized frames that ended."""
        text = self.pending + self.decoder.decode(data)
        self.pending = ""
        frames = 0
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = re.match(r"\x1b\[([?>=<]?)([0-9;:]*)([ -/]*)([@-~])", text[i:i + 64])
                if not m:
                    if len(text) - i < 64:
                        self.pending = text[i:]
                        break
                    i += 2
                    continue
                if m.group(1) == "":
                    self.csi(m.group(2), m.group(4))
                elif m.group(1) == "?" and m.group(2) == "2026" and m.group(4) == "l":
                    frames += 1
                i += len(m.group(0))
                continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self.row = min(ROWS - 1, self.row + 1)
            elif ch >= " ":
                self.put(ch)
            i += 1
        return frames

    def text(self):
        return "\n".join("".join(r) for r in self.cells)

    def player_row(self):
        for r, line in enumerate(self.cells):
            if "我" in line:
                return r - 2  # under the stage message and the mileage
        return None


class Game:
    def __init__(self, binary):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("MZQ_SITE", None)
        self.p = subprocess.Popen([binary], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                  env=env, cwd=tempfile.mkdtemp(prefix="mzq-bench-"),
                                  start_new_session=True)
        os.close(slave)
        self.fd = master
        self.screen = Screen()

    def pump(self, timeout):
        """Reads what has come within `timeout` s; returns (frames ended, time of the last)."""
        frames, at = 0, None
        if select.select([self.fd], [], [], timeout)[0]:
            data = os.read(self.fd, 65536)
            now = time.monotonic()
            if b"\x1b[?u" in data:  # a kitty terminal: every flag granted
                os.write(self.fd, b"\x1b[?15u")
            if b"\x1b[c" in data:
                os.write(self.fd, b"\x1b[?62c")
            n = self.screen.feed(data)
            if n:
                frames, at = n, now
        return frames, at

    def wait_for(self, text, timeout=10):
        end = time.monotonic() + timeout
        while text not in self.screen.text():
            if time.monotonic() > end:
                raise TimeoutError("no %r on the screen:\n%s" % (text, self.screen.text()))
            self.pump(0.05)

    def send(self, data):
        os.write(self.fd, data.encode())

    def tap(self, ch, mods=1):
        code = ord(ch)
        self.send("\x1b[%d;%du" % (code, mods))
        self.pump(0.02)
        self.send("\x1b[%d;%d:3u" % (code, mods))
        self.pump(0.02)

    def line(self, text):
        for ch in text:
            self.tap(ch)
        self.tap("\r")

    def close(self):
        self.p.kill()
        self.p.wait()
        os.close(self.fd)


def ride(g, out, samples):
    g.screen = Screen()
    g.tap("2")
    g.wait_for("关卡编号-4")
    g.tap("4")
    g.wait_for("你来到了")
    g.send("\x1b[122;5u")  # Ctrl+Z held skips the story
    g.wait_for("累计里程:")
    g.send("\x1b[122;5:3u")
    g.pump(0.1)
    g.tap("x")
    while len(out) < samples:
        end = time.monotonic() + 5
        while True:
            row = g.screen.player_row()
            if row is None or row >= 8 or time.monotonic() > end:
                break
            g.pump(0.005)
        if row is None or row < 8:
            break  # the run is over
        pause = time.monotonic() + random.random() * 0.05  # any phase of the tick
        while time.monotonic() < pause:
            g.pump(max(0, pause - time.monotonic()))
        last = g.screen.player_row()
        sent = time.monotonic()
        g.send("\x1b[119u")
        seen = None
        while seen is None and time.monotonic() < sent + 2:
            frames, at = g.pump(0.05)
            if frames:
                r = g.screen.player_row()
                if r is None:
                    break
                if last is not None and r < last:
                    seen = at
                last = r
        g.send("\x1b[119;1:3u")
        if seen is None:
            break
        out.append(1000 * (seen - sent))
    end = time.monotonic() + 10  # the end screen, typed out
    while not re.search("按任意键返回首页|恭喜获得", g.screen.text()) and time.monotonic() < end:
        g.pump(0.05)
    g.pump(0.3)
    g.tap("x")
    g.wait_for("冷知识")


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/mzq"
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    g = Game(os.path.abspath(binary))
    out = []
    try:
        g.wait_for("初始存档码:")
        code = re.search(r"初始存档码:(\S{5})", g.screen.text()).group(1)
        g.line(code)
        g.wait_for("1")  # the network question
        g.pump(0.3)
        g.line("0")
        g.wait_for("冷知识")
        g.tap("c")
        g.wait_for("控制台(请输入指令)")
        g.line("/test2-8-3")
        g.wait_for("已打开2-8的调试模式3")
        g.tap("x")
        g.pump(0.2)
        g.line("/exit")
        g.wait_for("冷知识")
        deadline = time.monotonic() + 150
        while len(out) < samples and time.monotonic() < deadline:
            ride(g, out, samples)
    finally:
        g.close()
    if not out:
        sys.exit("no samples")
    s = sorted(out)
    p99 = s[min(len(s) - 1, int(0.99 * len(s)))]
    if os.environ.get("MZQ_BENCH_ALL"):
        print(" ".join("%.0f" % x for x in s))
    print("level 8 in a pty, kitty mode: W pressed -> the frame in which the player rises, "
          "%d samples: median %.1f ms, p99 %.1f ms, max %.1f ms"
          % (len(s), statistics.median(s), p99, s[-1]))


if __name__ == "__main__":
    main()
