"""End to end: story display off in the control console, level 1 on normal
cleared by the kick, the hub's new progress, and the save file; keys tapped
during the countdown move nothing."""

import time

import tmux_game
from tmux_game import GameTestCase

# From the start cell the long way round to the door (8, 1).
TO_DOOR = "SSS DDDDD S DD SS AAA S AAAA"
# Thrown back to (7, 5): straight back along row 8 and kick.
KICK = "S AAAA"


class Level1(GameTestCase):
    def press(self, g, seq):
        for k in seq.replace(" ", ""):
            g.keys(k.lower())

    def to_countdown(self, g):
        """Log in, turn story display off in the control console (page 2),
        start level 1 from the chapter-1 menu; returns the countdown screen."""
        g.login()
        g.wait_for("冷知识:按下Ctrl+E即可进入控制台!")
        g.keys("C-e")
        g.wait_for("控制台(第1页)")
        self.assertIn("2.普通模式(已选择)", g.screen())
        g.keys("d")
        g.wait_for("目前状态:显示剧情")
        g.keys("1")
        g.wait_for("目前状态:不显示剧情")
        g.keys("b")
        g.wait_for("冷知识")
        g.keys("1")
        g.wait_for("第一关:初探矩阵(冒险中)")
        self.assertEqual(g.colour_of("第一关:初探矩阵(冒险中)"), 12)
        g.keys("4")
        return g.wait_for("游戏将在3秒后开始")

    def player_col(self, g):
        """Grid column of 我 on grid row 1 (a cell is two screen columns)."""
        row = [l for l in g.lines() if l.startswith("墙")][1]
        if "我" not in row:
            return None
        before = row[: row.index("我")]
        return sum(2 if ord(ch) > 0x2E7F else 1 for ch in before) // 2

    def test_keys_tapped_during_the_countdown_move_nothing(self):
        g = self.game()
        self.to_countdown(g)
        g.keys("d")
        g.keys("d")
        g.wait_for("尝试着使用W,A,S,D控制角色进入大门吧!", timeout=10)
        time.sleep(0.5)  # the two taps have ended two key waits by now
        self.assertEqual(self.player_col(g), 1, g.screen())  # still at (1, 1)
        g.keys("d")  # pressed while the game waits: a move
        for _ in range(50):
            if self.player_col(g) == 2:
                break
            time.sleep(0.1)
        self.assertEqual(self.player_col(g), 2, g.screen())
        g.keys("C-c")
        self.assertEqual(g.status(), 130)

    def test_kick_on_normal_then_save(self):
        g = self.game()
        s = self.to_countdown(g)
        self.assertIn("当前难度:普通模式", s)
        self.assertIn("综合难度:1.0 坑人指数:0.6", s)
        s = g.wait_for("尝试着使用W,A,S,D控制角色进入大门吧!", timeout=10)
        self.assertNotIn("你重重摔落在地上", s)  # story display is off
        self.assertEqual(g.colour_of("门  "), 9)  # the door, not the hint's 大门

        # To the door: thrown back to (7, 5) with the key placed at (1, 8).
        self.press(g, TO_DOOR)
        s = g.wait_for("你没有钥匙打不开门")
        lines = g.lines()
        grid = [l for l in lines if l.startswith("墙")]
        self.assertIn("钥", grid[1])
        self.assertEqual(grid[7].index("我"), grid[7].index("墙") + 5)  # (7, 5)

        # The kick.
        self.press(g, KICK)
        g.wait_for("你一脚向门踹去")
        g.wait_for("恭喜获得:[金币]x10", timeout=30)
        self.assertEqual(g.colour_of("恭喜获得:[金币]x10"), 6)
        self.assertEqual(g.file("userdata.txt")[1:2], b"a")
        g.keys("x")

        # Back on the hub with progress 1.
        s = g.wait_for("第二章节:暂未解锁(1/7)")
        self.assertIn("第一章节:矩阵探秘(冒险中)", s)
        self.assertIn("第三章节:暂未解锁(1/16)", s)

        # Save: the code holds progress "a" at its second character.
        g.keys("0")
        s = g.wait_for("./file/userdata.txt修改已生效:")
        code = g.file("userdata.txt")
        self.assertEqual(len(code), 5)
        self.assertEqual(code[1:2], b"a")
        self.assertIn("修改已生效:" + code.decode(), s)

        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")


if __name__ == "__main__":
    tmux_game.main()
