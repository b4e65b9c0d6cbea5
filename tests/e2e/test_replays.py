"""End to end: every recorded session in tests/sessions replayed by the real
binary in tmux (--replay, ten times as fast): it must end on the session's
expected screen and save file, wait for a key and exit 0, and give the
terminal back."""

import os
import time

import recordings
import tmux_game
from tmux_game import GameTestCase


class Replays(GameTestCase):
    def replayed(self, s):
        g = self.game(args=["--replay", s.path, "--speed", "10"], cols=s.cols, rows=s.rows)
        problem = recordings.wait_screen(g, s.expected_screen(), 60)
        if problem:
            return "%s, replayed: %s" % (s.name, problem)
        if g.file("userdata.txt") != s.expected_save():
            return "%s, replayed: saved %r" % (s.name, g.file("userdata.txt"))
        # Once the recording is over a key ends the replay; until then keys
        # are ignored, and the screen may already be the last one.
        deadline = time.time() + 20
        while not os.path.exists(os.path.join(g.dir, "status")) and time.time() < deadline:
            g.keys("x")
            time.sleep(0.5)
        if g.status() != 0:
            return "%s, replayed: status %d" % (s.name, g.status())
        restored = g.terminal_restored()
        return "%s, replayed: %s" % (s.name, restored) if restored else None

    def test_replayed_in_tmux(self):
        recordings.play_all(self, recordings.sessions(), self.replayed)


if __name__ == "__main__":
    tmux_game.main()
