"""End to end: every recorded session in tests/sessions replayed by the real
binary in tmux (--replay, ten times as fast): it must end on the session's
expected screen, wait for a key and exit 0, give the terminal back, and leave
the viewer's save file alone."""

import os
import tempfile
import time

import recordings
import tmux_game
from tmux_game import GameTestCase


class Replays(GameTestCase):
    def replayed(self, s):
        # The viewer's own save stays as it was: the replay saves elsewhere.
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        with open(os.path.join(work, "userdata.txt"), "wb") as f:
            f.write(b"mine!")
        g = self.game(args=["--replay", s.path, "--speed", "10"], cols=s.cols, rows=s.rows,
                      workdir=work)
        problem = recordings.wait_screen(g, s.expected_screen(), 60)
        if problem:
            return "%s, replayed: %s" % (s.name, problem)
        # Once the recording is over a key ends the replay; until then keys
        # are ignored, and the screen may already be the last one.
        deadline = time.time() + 20
        while not os.path.exists(os.path.join(g.dir, "status")) and time.time() < deadline:
            g.keys("x")
            time.sleep(0.5)
        if g.status() != 0:
            return "%s, replayed: status %d" % (s.name, g.status())
        restored = g.terminal_restored()
        if restored:
            return "%s, replayed: %s" % (s.name, restored)
        if g.file("userdata.txt") != b"mine!":
            return "%s, replayed: the viewer's save became %r" % (s.name, g.file("userdata.txt"))
        return None

    def test_replayed_in_tmux(self):
        recordings.play_all(self, recordings.sessions(), self.replayed)


if __name__ == "__main__":
    tmux_game.main()
