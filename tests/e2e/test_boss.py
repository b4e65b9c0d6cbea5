"""End to end: coins carried in by a typed save code buy the energy gun, and
level 7 is won by its overflow shot, which finishes chapter 1."""

import tmux_game
from tmux_game import GameTestCase

# From (1, 1) to the yellow bullet (13, 18), then to (18, 24), two cells
# above the boss; a letter into a wall is a step that moves nothing. The
# monster never lands on the player along the way.
TO_YELLOW = "SSSDDDSDDDDSDSSDSDSDDSDSDSSDDDDWDSDSDSD"
YELLOW_TO_SHOT = "SDSDDDDDSSSS"


class Boss(GameTestCase):
    def test_buy_the_gun_and_win_by_overflow(self):
        g = self.game(rows=45)
        g.login(code="bf000")  # 60 coins, levels 1 to 6 passed
        g.wait_for("第一章节:矩阵探秘(冒险中)")

        g.keys("s")
        g.wait_for("剩余金币:60")
        self.assertEqual(g.colour_of("商品1:[能量弹枪]"), 8)
        g.keys("1")
        g.wait_for("你成功买下了商品[能量弹枪]!")
        g.wait_for("剩余金币:0")
        self.assertEqual(g.colour_of("商品1:[能量弹枪]"), 11)
        g.keys("b")
        g.wait_for("冷知识")

        g.keys("1")
        g.wait_for("第七关:千万别手欠2(boss挑战中!)")
        g.keys("0")
        g.wait_for("按任意键开始挑战!", timeout=30)
        g.keys("x")
        g.wait_for("规则2:触发boss前,不要试图使用任何武器!")

        for k in TO_YELLOW + YELLOW_TO_SHOT:
            g.keys(k.lower())
        g.wait_for("剩余弹药:-2147483646")
        g.wait_for("规则3:不要攻击boss!")
        self.assertNotIn("你被怪物抓住了", g.screen())
        g.keys("C-s")  # one step down, and the shot from one cell above
        g.wait_for("剩余弹药:9223372036854775807")
        g.wait_for("恭喜获得:[金币]x20", timeout=30)
        self.assertIn("敬请期待:[第二章节:管道追踪]", g.screen())
        self.assertEqual(g.file("userdata.txt"), b"Kg010")  # 20 coins, chapter 1, the gun

        g.keys("x")
        g.wait_for("第一章节:矩阵探秘(已通关)")
        self.assertEqual(g.colour_of("第一章节:矩阵探秘(已通关)"), 10)
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        self.assertEqual(g.terminal_restored(), "")


if __name__ == "__main__":
    tmux_game.main()
