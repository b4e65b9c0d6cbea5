"""End to end: the game's editions in a wine console, the screen read back
from the console buffer.

Usage: python3 test_win_editions.py <mzq.exe> <probe.exe> <repo-root>
"""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import win_game  # noqa: E402

LOCALE_VARS = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def maze_rows(screen):
    """The rows of the English maze, each as the console holds it: one
    character a column."""
    return [l for l in screen.lines() if l.startswith("##")]


def english_player_cell(screen):
    """(row, cell) of the player in the English maze; every cell is two columns."""
    for r, line in enumerate(maze_rows(screen)):
        col = line.find("Me")
        if col >= 0:
            return r, col // 2, col % 2
    return None


def settled(g, cell_of):
    """The player's cell once it has stopped changing."""
    last, since = None, time.time()
    deadline = time.time() + 15
    while time.time() < deadline:
        s = g.screen()
        cell = cell_of(s) if s else None
        if cell != last:
            last, since = cell, time.time()
        elif cell is not None and time.time() - since > 0.5:
            return cell, s
        time.sleep(0.05)
    return last, s


def setUpModule():
    if win_game.missing():
        raise RuntimeError("not installed: " + ", ".join(win_game.missing()))


class WinEditions(win_game.WinGameTestCase):
    def test_english_login_and_level_1_in_two_column_cells(self):
        g = self.game(args=("--lang", "en"))
        s = g.wait_for(re.compile(r"A new game's code: \S{5}"), timeout=120)
        self.assertIn("Enter your save code (./file/userdata.txt)", s.lines())
        g.type(s.text().split("A new game's code: ")[1].split()[0])
        g.wait_for("Let the game use your network? (0 no / 1 yes)")
        g.type("0")
        g.wait_for("Fun fact: Ctrl+E opens the control console!")
        g.key("ctrl+e")
        g.wait_for("Control console (page 1)")
        g.key("d")
        g.wait_for("Now: stories shown")
        g.key("1")
        g.wait_for("Now: stories hidden")
        g.key("b")
        g.wait_for("Fun fact:")
        g.key("1")
        g.wait_for("Level 1: Into the Matrix (in progress)")
        g.key("4")
        s = g.wait_for("Try W, A, S, D to walk into the door!", timeout=15)

        start, s = settled(g, english_player_cell)
        self.assertEqual(start, (1, 1, 0), s.text())
        rows = maze_rows(s)
        # The console keeps a wide glyph's right half as a cell of its own,
        # which the reading leaves out: a row of one-column glyphs only is
        # as long as the buffer is wide.
        full = max(len(g) for g, _ in s.rows)
        self.assertEqual([len(g) for g, _ in s.rows if g.startswith("##")], [full] * len(rows),
                         "a maze cell is not two columns:\n" + s.text())
        self.assertEqual({len(r) for r in rows}, {len(rows[0])}, s.text())
        self.assertEqual(len(rows[0]) % 2, 0, s.text())
        for line in rows:
            for m in re.finditer("##", line):
                self.assertEqual(m.start() % 2, 0, "a wall off by a column:\n" + s.text())
        self.assertFalse(re.search(r"[\u2e80-\uffff]", "\n".join(rows)), s.text())

        for k in "sssdddd":
            g.key(k)
        moved, s = settled(g, english_player_cell)
        self.assertEqual(moved, (4, 5, 0), s.text())
        g.key("ctrl+z")
        g.wait_for("Fun fact:")
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")

    def test_traditional_login_and_hub(self):
        g = self.game(args=("--lang", "zh-TW"))
        s = g.wait_for(re.compile(r"初始存檔碼:\S{5}"), timeout=120)
        g.type(s.text().split("初始存檔碼:")[1].split()[0])
        g.wait_for("是否允許遊戲存取您的網路")
        g.type("0")
        s = g.wait_for("冷知識:按下Ctrl+E即可進入控制台!")
        self.assertIn("第一章節", s.text())
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")

    def test_no_locale_set_takes_the_language_of_windows(self):
        # The game's wine gets the environment of these tests, without the locale.
        saved = {v: os.environ.pop(v) for v in LOCALE_VARS if v in os.environ}
        self.addCleanup(os.environ.update, saved)
        g = self.game()
        # Wine with no Unix locale set makes the user's Windows US English.
        self.assertEqual(self.windows_locale(g), "en-US")
        g.wait_for(re.compile(r"A new game's code: \S{5}"), timeout=120)
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")

    @staticmethod
    def windows_locale(g):
        out = subprocess.run(["wine", "reg", "query", r"HKCU\Control Panel\International",
                              "/v", "LocaleName"], env=g.env, capture_output=True, text=True,
                             timeout=60)
        m = re.search(r"LocaleName\s+REG_SZ\s+(\S+)", out.stdout)
        return m.group(1) if m else out.stdout + out.stderr


if __name__ == "__main__":
    win_game.main()
