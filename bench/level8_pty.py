#!/usr/bin/env python3
"""Level 8 in a pseudo-terminal in kitty mode: the time from a W press to the
frame in which the player rises.

This script is the terminal: it runs the real binary on a pty, answers its
keyboard-protocol queries granting the flags it pushes (1|2|8: presses,
repeats and releases, the held-key model), and reads the frames it draws.
Level 8 runs again and again in debug mode 3 (the command console's
/test2-8-3); whenever the player has sunk to row 8 of the pipe, W goes down at
a random phase of the tick and up again once the player rises. The time
counts from writing the press to reading the end of that frame (synchronized
output's end). `--grant 9` (flags 1|8, as tmux grants) plays the press-only
model for comparison.

Usage: bench/level8_pty.py [build/mzq] [--samples 100] [--grant 11]
       (a release build: ./play builds one)
"""

import argparse
import codecs
import fcntl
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

COLS, ROWS = 80, 30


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

    def pipe_row(self):
        for r, line in enumerate(self.cells):
            if "我" in line:
                return r - 2
        return None


class Game:
    def __init__(self, binary, grant):
        self.dir = tempfile.mkdtemp(prefix="mzq-bench-pty-")
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm-256color")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(self.dir)
            os.execve(binary, [binary], env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.peer = Peer(self.fd, grant)
        self.screen = Screen()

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
        return at, self.screen.feed(data)

    def until(self, test, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not test():
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("timed out; screen:\n" + self.screen.text())
            self.pump(left)

    def sees(self, text, timeout=10.0):
        self.until(lambda: text in self.screen.text(), timeout)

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


def ride(g, out):
    """One run of level 8 from the hub; appends a time per W pressed."""
    g.tap("2")
    g.sees("关卡编号-4")
    g.tap("4")
    g.sees("你来到了")
    g.press("ctrl+z")  # held: skips the story
    g.sees("累计里程:")
    g.release("ctrl+z")
    g.settle(0.1)
    g.tap("x")
    while True:
        g.until(lambda: g.screen.pipe_row() is None or g.screen.pipe_row() >= 8, 5)
        last = g.screen.pipe_row()
        if last is None:
            break  # the run is over
        g.settle(random.random() * 0.05)  # any phase of the tick
        last = g.screen.pipe_row()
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
            row = g.screen.pipe_row()
            if row is None:
                break
            if row < last:
                seen = got[0]
            last = row
        g.release("w")
        if seen is None:
            break
        out.append((seen - sent) * 1000)
    g.until(lambda: re.search("过关失败|恭喜通关|按任意键返回首页", g.screen.text()), 10)
    g.settle(0.3)
    g.tap("x")
    g.sees("冷知识")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/mzq")
    ap.add_argument("--samples", type=int, default=100)
    ap.add_argument("--grant", type=int, default=11)
    args = ap.parse_args()
    g = Game(os.path.abspath(args.binary), args.grant)
    out = []
    try:
        g.sees("初始存档码:")
        code = re.search(r"初始存档码:(\S{5})", g.screen.text()).group(1)
        g.line(code)
        g.sees("是否允许游戏访问您的网络")
        g.line("0")
        g.sees("冷知识")
        g.tap("c")
        g.sees("控制台(请输入指令)")
        g.line("/test2-8-3")
        g.sees("已打开2-8的调试模式3")
        g.tap("x")
        g.settle(0.2)
        g.line("/exit")
        g.sees("冷知识")
        deadline = time.monotonic() + 150
        while len(out) < args.samples and time.monotonic() < deadline:
            ride(g, out)
    finally:
        g.close()
    if not out:
        sys.exit("no samples")
    s = sorted(out)
    p99 = s[min(len(s) - 1, int(0.99 * len(s)))]
    print("level 8 in a pty, flags granted %d: W pressed -> the frame in which the player rises, "
          "%d samples: median %.1f ms, p99 %.1f ms, max %.1f ms"
          % (args.grant, len(out), statistics.median(out), p99, max(out)))


if __name__ == "__main__":
    main()
