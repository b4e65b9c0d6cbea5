"""End to end in kitty, a terminal with the kitty keyboard protocol: keys held
together count together, on the hub and in a maze, keys tapped during the
countdown move nothing, and the protocol is popped when the game ends."""

import os
import re
import subprocess
import time
import unittest

import kitty_game
import recordings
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


def plain(screen):
    """A screen's text without colour marks, blanks at the ends of rows and
    empty rows at the end."""
    rows = [r.rstrip(" ") for r in re.sub(r"\{\d+\}", "", screen).split("\n")]
    while rows and rows[-1] == "":
        rows.pop()
    return "\n".join(rows)


def xdotool_name(key):
    return "+".join(part.lower() if len(part) == 1 else part for part in key.split("+"))


def play_in_kitty(g, session):
    """Presses and releases the session's keys in kitty: each at the moment
    the game waits with the screen the session shows there, or at its
    recorded pace where the game is busy (held keys go down and up as
    recorded); typed text, recorded without releases, as key strokes."""
    released = {key for _, _, kind, key, _ in session.keys if kind == "release"}
    last_at, last_sent = None, 0.0
    for index, at, kind, key, text in session.keys:
        if kind == "repeat":
            continue  # the X server repeats a held key itself
        if at != last_at:
            want = session.screen_before(index)
            if want is not None:
                deadline = time.time() + 20
                while plain(g.screen()) != plain(want) and time.time() < deadline:
                    time.sleep(0.05)
            elif last_at is not None:
                time.sleep(max(0.0, last_sent + (at - last_at) / 1000 - time.time()))
        name = xdotool_name(key)
        if kind == "release":
            g.keyup(name)
        elif key in released:
            g.keydown(name)
        else:
            g.key(name)
        last_at, last_sent = at, time.time()


def setUpModule():
    # A missing tool is a failure, not a pass: these tests are the only ones of held keys.
    if kitty_game.missing():
        raise RuntimeError("not installed: " + ", ".join(kitty_game.missing()))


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

    def test_held_w_recorded_in_kitty_replays_the_same(self):
        # Level 8 with W held from the first tick, played from its recorded
        # session with real presses and releases, recorded again by the game:
        # the jetpack rises into the top wall (a terminal that only repeats
        # presses would let the player fall during the repeat delay), and
        # the new recording replays headless to the screen kitty shows.
        session = [s for s in recordings.sessions("kitty") if s.name == "level8-crash-held"][0]
        g = kitty_game.KittyGame(args=["--record", "again.rec"])
        try:
            play_in_kitty(g, session)
            want, deadline = plain(session.expected_screen()), time.time() + 20
            while plain(g.screen()) != want and time.time() < deadline:
                time.sleep(0.1)
            shown = plain(g.screen())
            self.assertEqual(shown, want)
            g.key("ctrl+c")
            self.assertEqual(g.status(), 130)
            again = subprocess.run([tmux_game.BINARY, "--replay", os.path.join(g.dir, "again.rec"),
                                    "--headless"], capture_output=True, text=True)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual(plain(again.stdout.split("save code: ")[0]), shown)
        finally:
            g.close()

if __name__ == "__main__":
    tmux_game.main()
