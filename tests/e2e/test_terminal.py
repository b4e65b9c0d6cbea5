"""End to end: the terminal's edges. A resize lays the text out again, a
terminal that cannot show the game is refused, and a save past the file size
limit fails without ending the game."""

import os
import stat
import tempfile
import time

import tmux_game
from tmux_game import GameTestCase


def shown(g):
    return [line.rstrip() for line in g.lines()]


class Resize(GameTestCase):
    def resize(self, g, cols, rows):
        g._tmux("resize-window", "-t", "g", "-x", str(cols), "-y", str(rows))

    def settle(self, g, cols):
        """Waits until the pane is `cols` wide and the game has drawn again."""
        for _ in range(100):
            if g._tmux("display-message", "-p", "-t", "g", "#{pane_width}").strip() == str(cols):
                break
            time.sleep(0.05)
        time.sleep(0.5)

    def narrower_and_back(self, g, wide, narrow, rows, marker):
        before = shown(g)
        self.resize(g, narrow, rows)
        self.settle(g, narrow)
        s = g.screen()
        self.assertIn(marker, s)
        self.assertNotIn("终端窗口太小了", s)
        self.assertTrue(all(len(line) <= narrow for line in s.split("\n")))
        self.resize(g, wide, rows)
        self.settle(g, wide)
        self.assertEqual(shown(g), before)

    def test_a_story_screen_comes_back_whole(self):
        g = self.game(cols=80, rows=30)
        g.login()
        g.wait_for("冷知识")
        g.keys("1")
        g.wait_for("开始冒险吧!")
        g.keys("4")
        g.wait_for("按任意键继续游戏", timeout=30)
        self.narrower_and_back(g, 80, 62, 30, "按任意键继续游戏")
        # Still the game's screen: a key goes on with the level.
        g.keys("d")
        g.wait_gone("按任意键继续游戏")

    def test_the_shop_comes_back_whole(self):
        g = self.game(cols=100, rows=40)
        g.login()
        g.wait_for("冷知识")
        g.keys("s")
        g.wait_for("使用方法")
        self.narrower_and_back(g, 100, 70, 40, "使用方法")
        g.keys("C-c")
        self.assertEqual(g.status(), 130)

    def test_too_small_says_so_and_the_game_comes_back(self):
        g = self.game(cols=80, rows=30)
        g.login()
        g.wait_for("冷知识")
        before = shown(g)
        self.resize(g, 40, 30)
        g.wait_for("终端窗口太小了")
        self.resize(g, 80, 30)
        g.wait_gone("终端窗口太小了")
        self.assertEqual(shown(g), before)


def wrapped_game(case, prelude):
    """A game whose binary runs after the sh lines `prelude` (the pane's own
    settings, such as TERM, cannot come from tmux's environment)."""
    wrap_dir = tempfile.mkdtemp(prefix="mzq-wrap-")
    script = os.path.join(wrap_dir, "mzq")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n%s\nexec %s \"$@\"\n" % (prelude, tmux_game._quote(tmux_game.BINARY)))
    os.chmod(script, stat.S_IRWXU)
    binary, tmux_game.BINARY = tmux_game.BINARY, script
    try:
        return case.game()
    finally:
        tmux_game.BINARY = binary


class Refused(GameTestCase):
    def test_dumb_terminal(self):
        g = wrapped_game(self, "TERM=dumb; export TERM")
        self.assertEqual(g.status(), 1)
        # Nothing but the message reached the terminal.
        self.assertEqual([l for l in g.lines() if l.strip()],
                         ["mzq: this terminal (TERM=dumb) cannot show the game: "
                          "it needs cursor moves and colours"])
        self.assertEqual(g.terminal_restored(), "")

    def test_unset_term_still_plays(self):
        g = wrapped_game(self, "unset TERM")
        g.wait_for("初始存档码:")
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")


class FileSizeLimit(GameTestCase):
    def test_save_past_the_limit_fails_and_the_game_goes_on(self):
        g = wrapped_game(self, "ulimit -f 0")
        code = g.login()
        g.wait_for("冷知识")
        g.keys("0")
        g.wait_for("存档文件无法写入,请记下存档码:" + code)
        time.sleep(1.5)  # the code stays to be written down, until a key
        self.assertIn("存档文件无法写入,请记下存档码:" + code, g.screen())
        g.keys("9")  # which opens nothing
        g.wait_gone("存档文件无法写入")  # back at the hub
        g.wait_for("冷知识")
        self.assertNotIn("成就1:", g.screen())
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")
        self.assertEqual([n for n in os.listdir(g.dir) if "userdata" in n], [])


if __name__ == "__main__":
    tmux_game.main()
