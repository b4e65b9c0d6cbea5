"""End to end in kitty, a terminal with the kitty keyboard protocol: keys held
together count together, on the hub and in a maze, keys tapped during the
countdown move nothing, and the protocol is popped when the game ends."""

import time
import unittest

import kitty_game
import tmux_game


def player_cell(screen):
    """(row, column) of 我 in the maze drawn below the hint lines."""
    rows = [l for l in screen.split("\n") if l.startswith("墙")]
    for r, line in enumerate(rows):
        if "我" in line:
            before = line[: line.index("我")]
            width = sum(2 if ord(ch) > 0x2e80 else 1 for ch in before)
            return r, width // 2
    return None


@unittest.skipUnless(kitty_game.available(), "kitty, Xvfb and xdotool are needed")
class HeldKeys(unittest.TestCase):
    def setUp(self):
        self.g = kitty_game.KittyGame()

    def tearDown(self):
        self.g.close()

    def login(self):
        g = self.g
        s = g.wait_for("初始存档码:")
        code = s.split("初始存档码:")[1].split()[0]
        g.type(code)
        g.wait_for("是否允许游戏访问您的网络")
        g.type("0")
        g.wait_for("冷知识")

    def level1(self):
        """From the hub: story display off, then level 1 (its countdown)."""
        g = self.g
        g.key("ctrl+e")
        g.wait_for("控制台(第1页)")
        g.key("d")
        g.wait_for("目前状态:显示剧情")
        g.key("1")
        g.wait_for("目前状态:不显示剧情")
        g.key("b")
        g.wait_for("冷知识")
        g.key("1")
        g.wait_for("第一关:初探矩阵(冒险中)")
        g.key("4")

    def wait_cell(self, cell):
        deadline = time.time() + 5
        while player_cell(self.g.screen()) != cell and time.time() < deadline:
            time.sleep(0.05)
        return player_cell(self.g.screen())

    def test_keys_tapped_during_the_countdown_move_nothing(self):
        g = self.g
        self.login()
        self.level1()
        g.wait_for("游戏将在3秒后开始")
        g.key("d")  # pressed and released: each ends a key wait, neither moves
        g.key("d")
        g.wait_for("尝试着使用W,A,S,D控制角色进入大门吧!", timeout=10)
        time.sleep(0.5)
        self.assertEqual(player_cell(g.screen()), (1, 1))
        g.key("d")  # pressed while the game waits: a move
        self.assertEqual(self.wait_cell((1, 2)), (1, 2))
        g.key("ctrl+c")
        self.assertEqual(g.status(), 130)

    def test_chords_on_the_hub_and_in_a_maze(self):
        g = self.g
        self.login()

        # 1 and 2 held: the chapter-1 menu; B while 2 is still held returns,
        # and the hub's next test sees 2 down: the chapter-2 menu.
        g.keydown("1", "2")
        g.wait_for("关卡编号+3")
        g.key("b")
        g.wait_for("关卡编号-4")
        g.keyup("1", "2")
        g.key("b")
        g.wait_for("冷知识")

        self.level1()
        g.wait_for("尝试着使用W,A,S,D控制角色进入大门吧!", timeout=10)
        for k in "sssdddd":
            g.key(k)
        self.assertEqual(self.wait_cell((4, 5)), (4, 5))
        # D with S: D first, then S from where D left the player.
        g.keydown("d", "s")
        time.sleep(0.15)
        g.keyup("d", "s")
        deadline = time.time() + 5
        while player_cell(g.screen()) == (4, 5) and time.time() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        self.assertEqual(player_cell(g.screen()), (5, 6))

        g.key("ctrl+z")
        g.wait_for("冷知识")
        g.key("ctrl+c")
        self.assertEqual(g.status(), 130)
        self.assertTrue(g.stty_same())
        # The shell after the game sees plain keys, not the protocol's codes.
        g.key("w", "Return")
        s = g.wait_for("w")
        self.assertNotIn("[119", s)

    def test_held_w_lifts_the_jetpack_until_the_top_wall(self):
        g = self.g
        self.login()
        g.key("2")
        g.wait_for("关卡编号-4")
        g.key("4")
        g.wait_for("你来到了一个管道中")
        g.key("ctrl+z")  # skip the opening story
        g.wait_for("累计里程:0")
        time.sleep(0.3)
        # W starts the ride and stays down: the player never sinks, and the
        # ride ends on the top wall within a few ticks. (A terminal that only
        # repeats presses would let the player fall during the repeat delay.)
        g.keydown("w")
        rows, crashed = [], False
        deadline = time.time() + 5
        while time.time() < deadline and not crashed:
            s = g.screen()
            crashed = "你一头撞在了墙壁上" in s
            lines = s.split("\n")
            for i, line in enumerate(lines):
                if "累计里程" in line and any("我" in l for l in lines[i + 1:]):
                    grid = lines[i + 1:]
                    rows.append(next(r for r, l in enumerate(grid) if "我" in l))
        g.keyup("w")
        self.assertTrue(crashed, rows)
        self.assertEqual(rows, sorted(rows, reverse=True), rows)
        self.assertLess(rows[-1], 6, rows)
        g.wait_for("按任意键返回首页")
        g.key("x")
        g.wait_for("冷知识")


if __name__ == "__main__":
    tmux_game.main()
