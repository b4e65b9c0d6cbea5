"""End to end: the real game behind terminals that know the kitty keyboard
protocol in part (tests/e2e/kitty_peer.py between the game and tmux). Keys are
held only where releases come: where they are not granted, or stop coming
midway, each press is one step in level 1 and the control console's keys
work; the recording notes the key mode, and replays to the same screen."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

import tmux_game
from test_kitty import plain, player_cell
from tmux_game import GameTestCase

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kitty_peer.py")


class PartialKitty(GameTestCase):
    def peer_game(self, grant):
        """The game, recording, behind a peer that grants `grant` of the flags."""
        self.wrap = tempfile.mkdtemp(prefix="mzq-peer-")
        self.addCleanup(shutil.rmtree, self.wrap, True)
        self.fifo = os.path.join(self.wrap, "keys")
        os.mkfifo(self.fifo)
        script = os.path.join(self.wrap, "mzq")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec %s %s --grant %d --keys %s -- %s \"$@\"\n" % (
                tmux_game._quote(sys.executable), tmux_game._quote(PEER),
                grant, tmux_game._quote(self.fifo), tmux_game._quote(tmux_game.BINARY)))
        os.chmod(script, stat.S_IRWXU)
        binary, tmux_game.BINARY = tmux_game.BINARY, script
        try:
            return self.game(args=["--record", "run.rec"], cols=100, rows=40)
        finally:
            tmux_game.BINARY = binary

    def peer(self, *commands):
        with open(self.fifo, "w") as f:
            for c in commands:
                f.write(c + "\n")
                f.flush()
                time.sleep(0.05)

    def wait_cell(self, g, cell):
        deadline = time.time() + 5
        while player_cell(g.screen()) != cell and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)  # and no second step after it
        return player_cell(g.screen())

    def console_keys(self, g, digit, state):
        # Ctrl+E, D, then the story display set to `digit`, B: back at the hub.
        self.peer("tap ctrl+e")
        g.wait_for("控制台(第1页)")
        self.peer("tap d")
        g.wait_for("控制台(第2页)")
        self.peer("tap " + digit)
        g.wait_for("目前状态:" + state)
        self.peer("tap b")
        g.wait_for("冷知识")

    def play(self, grant, drop_after=None):
        """Logs in, uses the console, walks level 1 a cell a press (releases
        dropped after `drop_after` steps), then the console again. The
        recording must replay to the screen the game ended on; returns the
        key modes it notes."""
        g = self.peer_game(grant)
        s = g.wait_for(re.compile(r"初始存档码:\S{5}"))
        self.peer("text " + re.search(r"初始存档码:(\S{5})", s).group(1), "tap Return")
        g.wait_for("是否允许游戏访问您的网络")
        self.peer("tap 0", "tap Return")
        g.wait_for("冷知识")
        self.console_keys(g, "1", "不显示剧情")
        self.peer("tap 1")
        g.wait_for("第一关:初探矩阵(冒险中)")
        self.peer("tap 4")
        g.wait_for("尝试着使用W,A,S,D控制角色进入大门吧!", timeout=10)
        time.sleep(0.5)
        cell = (1, 1)
        self.assertEqual(player_cell(g.screen()), cell)
        steps = [("s", (1, 0))] * 3 + [("d", (0, 1))] * 4 + [("a", (0, -1)), ("d", (0, 1))]
        for n, (key, (dr, dc)) in enumerate(steps):
            if n == drop_after:
                self.peer("drop-releases")
            self.peer("tap " + key)
            cell = (cell[0] + dr, cell[1] + dc)
            self.assertEqual(self.wait_cell(g, cell), cell, "step %d, %s" % (n + 1, key))
        self.peer("tap ctrl+z")
        g.wait_for("冷知识")
        self.console_keys(g, "0", "显示剧情")
        shown = plain(g.screen())
        self.peer("tap ctrl+c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")
        rec = os.path.join(g.dir, "run.rec")
        again = subprocess.run([tmux_game.BINARY, "--replay", rec, "--headless"],
                               capture_output=True, text=True)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(plain(again.stdout.split("save code: ")[0]), shown)
        with open(rec) as f:
            return [line.split()[2] for line in f if " mode " in line]

    def test_flags_1_and_8_play_by_presses(self):
        # As tmux with kitty-format keys: every key a CSI u press, no release.
        self.assertEqual(self.play(1 | 8), ["legacy"])

    def test_flags_1_2_8_16_hold_keys(self):
        self.assertEqual(self.play(1 | 2 | 8 | 16), ["kitty"])

    def test_releases_that_stop_midway_end_the_held_keys(self):
        # Lost from the fifth step on (D): the sixth, D again, tells.
        self.assertEqual(self.play(1 | 2 | 8, drop_after=4), ["kitty", "legacy"])


if __name__ == "__main__":
    tmux_game.main()
