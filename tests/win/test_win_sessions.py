"""Recorded sessions across systems: a game recorded in the wine console
replays headless on Linux to the same end and save code (and in the game
here, headless and as a cast, to what Linux makes of it), and recordings
made on Linux replay in the wine console (watched) to the end they hold.

Usage: python3 test_win_sessions.py <mzq.exe> <probe.exe> <repo-root>,
with MZQ_POSIX_GAME the game built for Linux.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import win_game  # noqa: E402
from test_win_game import settled  # noqa: E402


def setUpModule():
    if win_game.missing():
        raise RuntimeError("not installed: " + ", ".join(win_game.missing()))
    if not os.path.exists(os.environ.get("MZQ_POSIX_GAME", "")):
        raise RuntimeError("MZQ_POSIX_GAME names no game")


def lines(text):
    """The rows that hold anything, blanks left out: the console may give a
    glyph one column or two, and lay a screen out wider or narrower."""
    return [l.replace(" ", "") for l in text.split("\n") if l.strip()]


class Sessions(win_game.WinGameTestCase):
    def test_recorded_here_replays_on_linux(self):
        g = self.game(args=["--record", "run.rec"])
        self.login(g)
        win_game.into_level1(g)
        for k in "sssdddd":
            g.key(k)
        self.assertEqual(settled(g), (4, 5))
        g.keydown("d", "s")  # a chord: both held, as only releases tell
        time.sleep(0.15)
        g.keyup("d", "s")
        self.assertEqual(settled(g), (5, 6))
        g.key("ctrl+z")
        g.wait_for("冷知识")
        g.key("0")
        save = os.path.join(g.workdir, "userdata.txt")
        deadline = time.time() + 10
        while not os.path.exists(save) and time.time() < deadline:
            time.sleep(0.05)
        shown = g.wait_for("冷知识")
        with open(save) as f:
            code = f.read()
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")

        rec = os.path.join(g.workdir, "run.rec")
        with open(rec) as f:
            self.assertIn("0 mode kitty\n", f.read())
        run = subprocess.run([os.environ["MZQ_POSIX_GAME"], "--replay", rec, "--headless"],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        screen, _, tail = run.stdout.partition("save code: ")
        self.assertEqual(lines(screen), lines(shown.text()))
        self.assertEqual(tail.split("\n")[:2], [code, "saved: " + code])

        # The game here replays it the same, headless and as a cast, byte
        # for byte what the Linux game makes of it.
        def here(*args):
            return subprocess.run(["wine", win_game.winpath(self.EXE), "--replay",
                                   win_game.winpath(rec)] + list(args), env=g.env, cwd=g.workdir,
                                  capture_output=True, text=True, timeout=120)
        headless = here("--headless")
        self.assertEqual((headless.returncode, headless.stdout), (0, run.stdout), headless.stderr)
        casts = [os.path.join(g.workdir, n) for n in ("linux.cast", "wine.cast")]
        made = [subprocess.run([os.environ["MZQ_POSIX_GAME"], "--replay", rec, "--cast", casts[0]],
                               capture_output=True, text=True, timeout=60),
                here("--cast", win_game.winpath(casts[1]))]
        self.assertEqual([m.returncode for m in made], [0, 0], [m.stderr for m in made])
        with open(casts[0], "rb") as a, open(casts[1], "rb") as b:
            self.assertEqual(a.read(), b.read())

    def replay_here(self, name, speed, want):
        rec = os.path.join(self.REPO, "tests", "sessions", name + ".rec")
        g = self.game(args=["--replay", win_game.winpath(rec), "--speed", speed])
        for needle in want:
            g.wait_for(needle, timeout=60)
        return g

    def test_recorded_on_linux_replays_here(self):
        # The whole end it holds, laid out in this console.
        with open(os.path.join(self.REPO, "tests", "sessions", "level4-kill.out")) as f:
            end = re.sub(r"\{\d+\}", "", f.read()).split("save code: ")[0]
        g = self.replay_here("level4-kill", "2", ["当前版本"])
        deadline = time.time() + 30
        while lines(g.screen().text()) != lines(end) and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(lines(g.screen().text()), lines(end))
        g.key("x")  # over: any key ends it
        self.assertEqual(g.report()["status"], "0")

    def test_a_recorded_message_box_is_drawn_and_ctrl_c_stops(self):
        g = self.replay_here("control-box", "1", ["控制台(第1页)", "该功能暂未实现,敬请期待!"])
        self.assertIn("敬请期待", g.screen().text())
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")


if __name__ == "__main__":
    win_game.main()
