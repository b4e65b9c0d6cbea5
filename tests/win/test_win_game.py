"""End to end: mzq.exe in a wine console with keys held and released as a
player holds them; the screen read back from the console buffer.

Usage: python3 test_win_game.py <mzq.exe> <probe.exe> <repo-root>
"""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import win_game  # noqa: E402


def wide(ch):
    return ord(ch) > 0x2e80


def player_cell(screen):
    """(row, column) of 我 in the maze: each glyph is one cell, as are two
    blanks (the console may give a glyph one column or two)."""
    rows = [l for l in screen.lines() if l.startswith("墙")]
    for r, line in enumerate(rows):
        if "我" in line:
            before = line[: line.index("我")]
            return r, sum(2 if wide(ch) else 1 for ch in before) // 2
    return None


def settled(g):
    """The player's cell once it has stopped changing."""
    last, since = None, time.time()
    deadline = time.time() + 10
    while time.time() < deadline:
        s = g.screen()
        cell = player_cell(s) if s else None
        if cell != last:
            last, since = cell, time.time()
        elif cell is not None and time.time() - since > 0.5:
            return cell
        time.sleep(0.05)
    return last


def player_row(screen):
    """The pipe row of 我 in a level-8 frame, with its mileage; None when
    the frame is not all there."""
    lines = screen.lines()
    for i, line in enumerate(lines):
        if line.startswith("累计里程:"):
            grid = lines[i + 1:i + 16]
            rows = [r for r, l in enumerate(grid) if "我" in l]
            if len(rows) == 1 and len(grid) == 15 and grid[14].startswith("墙"):
                return int(line.split(":")[1]), rows[0]
    return None


def setUpModule():
    # A missing tool is a failure, not a pass: these are the only tests of the console itself.
    if win_game.missing():
        raise RuntimeError("not installed: " + ", ".join(win_game.missing()))


def shown_blues(screen):
    """The attributes the game's blues are written as: themselves in a buffer
    that took the game's colour table, else the cyans beside them."""
    took = screen.colours[9] == (59, 120, 255)
    return {1: 1, 9: 9} if took else {1: 3, 9: 11}


class WinConsole(win_game.WinGameTestCase):
    def test_login_hub_save_and_ctrl_c(self):
        g = self.game()
        s = self.login(g)
        lines = s.lines()
        self.assertEqual(lines[0], "新·咕噜迷阵记")
        blues = shown_blues(s)
        for glyph, colour in zip("新·咕噜迷阵记", (14, 7, 4, 6, 2, 1, 5)):
            self.assertEqual(s.colour_of(glyph), blues.get(colour, colour), glyph)
        self.assertIn("第一章节:矩阵探秘(冒险中)", lines)
        self.assertEqual(s.colour_of("第一章节"), 12)
        self.assertEqual(s.colour_of("冷知识"), 14)
        self.assertEqual(s.colour_of("按数字0对游戏进度进行存档"), 13)
        self.assertFalse(s.cursor_visible)
        # wineconsole opens 80 x 25: the game makes it tall enough for its screens.
        self.assertGreaterEqual(s.window[0], 60)
        self.assertGreaterEqual(s.window[1], 30)

        # The save: the five characters, written whole, no temporary file left.
        g.key("0")
        save = os.path.join(g.workdir, "userdata.txt")
        deadline = time.time() + 10
        while not os.path.exists(save) and time.time() < deadline:
            time.sleep(0.05)
        g.wait_for("冷知识")
        files = sorted(os.listdir(g.workdir))
        self.assertEqual(files, ["strings", "userdata.txt"])
        with open(save, "rb") as f:
            self.assertEqual(f.read(), b"x0000")

        # Read-only (wine's read-only attribute): not writable, said so, left as it was.
        os.chmod(save, 0o444)
        before = os.stat(save)
        deadline = time.time() + 5
        while "修改已生效" in g.screen().text() and time.time() < deadline:
            time.sleep(0.1)  # a key during the save's second would open nothing
        g.key("0")
        g.wait_for("存档文件无法写入,请记下存档码:x0000")
        after = os.stat(save)
        self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
        self.assertEqual(sorted(os.listdir(g.workdir)), ["strings", "userdata.txt"])
        g.wait_for("冷知识")

        g.key("ctrl+c")
        r = g.report()
        self.assertEqual(r["status"], "130")
        for what in ("in_mode", "out_mode", "in_cp", "out_cp", "attributes", "cursor_visible"):
            self.assertEqual(r["after_" + what], r["before_" + what], what)
        # The player's own buffer is shown again, untouched by the game.
        self.assertEqual(r["after_first_line"], "probe: the console before the game")
        self.assertEqual(r["after_first_attr"], r["before_first_attr"])

    def test_the_games_blue_reads_on_black_in_its_own_buffer_only(self):
        def luminance(rgb):
            lin = [(c / 255) / 12.92 if c <= 10 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in rgb]
            return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]

        def contrast(a, b):
            la, lb = sorted((luminance(a), luminance(b)), reverse=True)
            return (la + 0.05) / (lb + 0.05)

        g = self.game()
        s = g.wait_for("初始存档码:", timeout=30)
        blue = shown_blues(s)[9]
        self.assertEqual(s.colour_of("初始存档码:"), blue)
        self.assertEqual(len(s.colours), 16)
        game_table = ",".join("%02x%02x%02x" % c for c in s.colours)
        g.key("ctrl+c")
        r = g.report()
        self.assertEqual(r["status"], "130")
        # The console the game was started from keeps its own table.
        self.assertEqual(r["after_colours"], r["before_colours"])
        # The first line a new player must read: light blue, as in a terminal,
        # or where the console keeps no table of the game's (wine 8), cyan.
        self.assertGreaterEqual(contrast(s.colours[blue], s.colours[0]), 4.5, s.colours)
        self.assertEqual(blue == 9, r["takes_colour_tables"] == "1")
        if blue == 9:
            self.assertNotEqual(game_table, r["before_colours"])

    def test_ctrl_c_during_the_update_check_ends_curl_too(self):
        fake = os.path.join(os.path.dirname(self.PROBE), "fake_curl.exe")
        g = self.game(curl=fake)
        s = g.wait_for(re.compile(r"初始存档码:\S{5}"), timeout=120)
        g.type(s.text().split("初始存档码:")[1].split()[0])
        g.wait_for("是否允许游戏访问您的网络")
        g.type("1")
        g.wait_for("资源加载中")
        args = os.path.join(g.workdir, "curl-args.txt")
        deadline = time.time() + 10
        while not os.path.exists(args) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.2)
        with open(args, encoding="utf-8") as f:
            self.assertEqual(f.read().split("\n"),
                             ["-s", "-f", "-m", "10", "--url",
                              "https://mzq.example.com/mzq/data.txt", ""])
        self.assertTrue(self.curl_running(g))
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")
        # Wine ends a process a moment after the one that ended it; the fake
        # curl left alone would sleep for a minute.
        deadline = time.time() + 5
        while self.curl_running(g) and time.time() < deadline:
            time.sleep(0.1)
        self.assertFalse(self.curl_running(g))

    @staticmethod
    def curl_running(g):
        """The fake curl of this game's wine prefix (another suite may run its own)."""
        out = subprocess.run(["pgrep", "-f", "system32.curl.exe"], capture_output=True, text=True)
        mine = ("WINEPREFIX=" + g.env["WINEPREFIX"]).encode()
        for pid in out.stdout.split():
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mine in f.read().split(b"\0"):
                        return True
            except OSError:
                pass  # gone meanwhile
        return False

    def test_right_ctrl_c_and_ctrl_break_end_the_game_with_130(self):
        for keys in ("Control_R+c", "ctrl+Break"):
            with self.subTest(keys=keys):
                g = self.game()
                self.login(g)
                g.key(keys)
                r = g.report()
                self.assertEqual(r["status"], "130")
                self.assertEqual(r["after_first_line"], "probe: the console before the game")
                g.close()

    def test_keys_left_unread_at_the_end_are_not_for_the_console_after_it(self):
        g = self.game()
        self.login(g)
        typed = subprocess.run(["wine", self.PROBE, "type", "mzq.exe", "6000"], env=g.env,
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(typed.returncode, 0, typed.stderr)
        r = g.report()
        self.assertEqual(r["status"], "130")
        self.assertEqual(r["before_pending_input"], "0")
        self.assertEqual(r["after_pending_input"], "0")

    def test_an_abort_gives_the_console_back(self):
        aborts = os.path.join(os.path.dirname(self.PROBE), "aborts.exe")
        g = self.game(exe=aborts)
        r = g.report()
        self.assertEqual(r["status"], "3")  # the C runtime's abort
        for what in ("in_mode", "out_mode", "in_cp", "out_cp", "attributes", "cursor_visible",
                     "first_line"):
            self.assertEqual(r["after_" + what], r["before_" + what], what)

    def test_level_1_with_a_chord(self):
        g = self.game()
        self.login(g)
        win_game.into_level1(g)
        for k in "sssdddd":
            g.key(k)
        self.assertEqual(settled(g), (4, 5))
        # D and S held together: two moves in one step.
        g.keydown("d", "s")
        time.sleep(0.15)
        g.keyup("d", "s")
        self.assertEqual(settled(g), (5, 6))
        g.key("ctrl+z")
        g.wait_for("冷知识")

    def test_a_lone_modifier_is_no_step(self):
        # Level 4 closes its spike walls in by a row at every step.
        g = self.game()
        self.login(g, "xc000")  # levels 1 to 3 cleared
        win_game.story_off(g)
        g.key("1")
        g.wait_for("第四关:两面夹击")
        g.key("7")
        spikes = lambda s: sum(1 for l in s.lines() if l.startswith("刺"))
        first = spikes(g.wait_for("刺", timeout=10))
        for k in ("Shift_L", "Control_L", "Alt_L", "Shift_R", "Control_R"):
            g.key(k)
        time.sleep(0.5)
        self.assertEqual(spikes(g.screen()), first)
        g.key("d")
        deadline = time.time() + 5
        while spikes(g.screen()) == first and time.time() < deadline:
            time.sleep(0.1)
        self.assertEqual(spikes(g.screen()), first + 2)  # a step: one row above, one below

    def test_a_screen_too_small_for_the_window_is_said(self):
        g = self.game(screen="400x300")
        s = g.wait_for("太小了", timeout=30)
        self.assertIn("60 x 30", s.text())
        self.assertLess(s.window[1], 30)
        g.key("1")  # not for the game
        time.sleep(0.3)
        self.assertIn("太小了", g.screen().text())
        g.key("ctrl+c")
        self.assertEqual(g.report()["status"], "130")

    def test_the_message_box_is_the_real_one(self):
        g = self.game()
        self.login(g)
        g.key("ctrl+e")
        g.wait_for("控制台(第1页)")
        g.key("x")  # no such setting: "not implemented yet"
        deadline, boxes = time.time() + 10, []
        while not boxes and time.time() < deadline:
            boxes = subprocess.run(["xdotool", "search", "--name", "^敬请期待$"], env=g.env,
                                   capture_output=True, text=True).stdout.split()
            time.sleep(0.1)
        self.assertEqual(len(boxes), 1, "no window captioned 敬请期待")
        game_windows = subprocess.run(["xdotool", "search", "--class", "^mzq.exe$"], env=g.env,
                                      capture_output=True, text=True).stdout.split()
        self.assertIn(boxes[0], game_windows)  # the game's own window, not the console's

    def test_level_8_rises_two_rows_a_tick_while_w_is_held(self):
        g = self.game()
        self.login(g)
        s = win_game.into_level8(g)
        self.assertEqual(player_row(s), (248, 6))

        # The ride: W goes down when the player has sunk to row 9 and up
        # when it has risen to row 5, from what the console shows.
        g.watch(8000)
        time.sleep(0.5)
        g.focus()
        g.keydown("x", focus=False)  # the ride starts; the player sinks
        g.keyup("x")
        holds, held = [], False
        deadline = time.time() + 1.6
        while time.time() < deadline:
            p = player_row(g.frames[-1][1]) if g.frames else None
            if p and not held and p[1] >= 9:
                g.keydown("w", focus=False)
                holds.append([time.time() * 1000, None])
                held = True
            elif p and held and p[1] <= 5:
                g.keyup("w")
                holds[-1][1] = time.time() * 1000
                held = False
            time.sleep(0.005)
        if held:
            g.keyup("w")
            holds[-1][1] = time.time() * 1000
        # The ending's story is typed out in wine's time: beside other suites,
        # over 15 s has been seen.
        g.wait_for("按任意键返回首页", timeout=60)
        g.key("x")
        g.wait_for("冷知识", timeout=30)

        ticks = {}
        for at, screen in g.watched():
            p = player_row(screen)
            if p is not None:
                ticks.setdefault(p[0], (at, p[1]))
        miles = sorted(ticks)
        self.assertGreater(len(miles), 12, ticks)
        self.assertEqual(miles, list(range(miles[0], miles[-1] + 1)), "a tick was missed")
        steps = [(ticks[m][0], ticks[m][1] - ticks[p][1]) for p, m in zip(miles, miles[1:])]
        when = "W held %s: %s" % (holds, steps)
        self.assertTrue(all(d in (1, -2) for _, d in steps), when)
        self.assertGreaterEqual(len(holds), 2, when)
        # A frame shows where the move sampled with the frame before it took
        # the player: W was sampled about a tick before the frame. A key
        # reaches the game within some 60 ms of xdotool's return.
        for at, d in steps:
            sample = at - 50
            if any(down + 60 < sample < up - 60 for down, up in holds):
                self.assertEqual(d, -2, when)
            if all(sample < down - 80 or sample > up + 80 for down, up in holds):
                self.assertEqual(d, 1, when)


if __name__ == "__main__":
    win_game.main()
