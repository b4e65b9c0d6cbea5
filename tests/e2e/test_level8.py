"""End-to-end: the command console, level 8 and the notices with the real binary in tmux.

Usage: python3 test_level8.py <path-to-mzq> <repo-root>
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmux_game  # noqa: E402


class Level8(tmux_game.GameTestCase):
    def start_game(self):
        # The notices are read from ./strings, as from the repository root.
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        shutil.copytree(os.path.join(tmux_game.REPO, "strings"), os.path.join(work, "strings"))
        g = self.game(workdir=work)
        g.login()
        g.wait_for("冷知识")
        return g

    def cursor_visible(self, g):
        return g._tmux("display-message", "-p", "-t", "g", "#{cursor_flag}").strip() == "1"

    def test_debug_mode_3_starts_level_8_at_mileage_248(self):
        g = self.start_game()
        self.assertFalse(self.cursor_visible(g))
        g.keys("c")
        g.wait_for("控制台(请输入指令)")
        self.assertTrue(self.cursor_visible(g))
        g.type("/test2-8-3")
        g.wait_for("返回:Okay")
        self.assertEqual(g.colour_of("已打开2-8的调试模式3"), 6)
        g.keys("x")
        g.wait_gone("返回:Okay")
        g.type("/exit")
        g.wait_for("冷知识")
        self.assertTrue(self.cursor_visible(g))  # left visible on the way out

        g.keys("2")
        g.wait_for("第八关:计算小能手(冒险中)")
        g.keys("4")
        g.wait_for("游戏将在3秒后开始")
        g.wait_for("你来到了一个管道中", timeout=8)
        g.keys("C-z")  # skips the story
        g.wait_for("累计里程:248")
        lines = g.lines()
        self.assertEqual(lines[0].rstrip(), "按W上升 碰到墙壁就会G")
        self.assertEqual(lines[1].rstrip(), "累计里程:248")
        self.assertEqual(g.colour_of("累计里程"), 9)
        # Answer column 248 is the window's first column, behind the player.
        self.assertTrue(lines[2 + 1].startswith("上"), lines[3])
        self.assertTrue(lines[2 + 6].startswith("上喷我"), lines[8])
        self.assertTrue(lines[2 + 7].startswith("墙"), lines[9])
        self.assertTrue(lines[2 + 8].startswith("下"), lines[10])
        self.assertEqual(len(lines[2].rstrip()), 20)  # twenty wall glyphs
        self.assertEqual(g.colour_of("喷我"), 9)

        time.sleep(0.3)
        g.keys("x")  # the ride starts; without W the player sinks onto the bottom wall
        g.wait_for("过关失败", timeout=15)
        g.wait_for("按任意键返回首页")
        g.keys("x")
        g.wait_for("冷知识")

    def test_notice_pages(self):
        g = self.start_game()
        g.keys("C-z")
        g.wait_for("【更新公告】v1.1")
        self.assertEqual(g.colour_of("【更新公告】"), 9)
        self.assertEqual(g.colour_of("v1.1-pre3更新内容"), 7)
        lines = g.lines()
        self.assertEqual(lines[1].rstrip(), "")  # the heading ends with its line end
        self.assertEqual(lines[2].rstrip(), "新·咕噜迷阵记")  # the banner mark
        sign = [l for l in lines if "——咕噜迷阵记开发组" in l]
        self.assertEqual(len(sign), 1)
        self.assertTrue(sign[0].startswith(" " * 54 + "——"), sign[0])
        self.assertIn("<- A 上一页 | 下一页 D ->", g.screen())
        for key, page in (("d", "【玩法说明】存档"), ("d", "【更新公告】v1.1"),
                          ("a", "【玩法说明】存档"), ("a", "【更新公告】v1.1")):
            g.keys(key)
            g.wait_for(page)
        g.keys("x")
        g.wait_for("冷知识")

    def test_second_notice_page(self):
        g = self.start_game()
        g.keys("C-z")
        g.wait_for("【更新公告】v1.1")
        g.keys("a")  # wraps to page 2
        s = g.wait_for("【玩法说明】存档")
        self.assertIn("存档码由5个字符组成", s)
        self.assertIn("首页按Ctrl+Ｅ进入控制台", s)
        g.keys("C-z")  # any key but A and D leaves
        g.wait_for("冷知识")


if __name__ == "__main__":
    tmux_game.main()
