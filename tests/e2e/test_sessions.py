"""End to end: every recorded session in tests/sessions, played by the real
binary in tmux. Sessions recorded without key releases are typed into the game
key by key, each once the screen shows what the game waits with (a headless
replay up to that key says what that is), while the game records them anew;
the screen at the end, the save file and the new recording's headless replay
must all match the session's expected end (for sessions with timed parts,
the new recording must replay to the screen the game ended on)."""

import os
import subprocess
import time

import recordings
import tmux_game
from tmux_game import GameTestCase


class Sessions(GameTestCase):
    def typed(self, s):
        # What the game shows where it waits before each key; None where it
        # is busy (a ride, a story): there the key goes at its recorded pace,
        # the game may take it a tick early or late, and what the run comes to
        # is checked against its own recording instead of the session's end.
        wants, last_at = {}, None
        for index, at, kind, key, text in s.keys:
            if kind != "release" and at != last_at:
                wants[index] = s.screen_before(index)
                last_at = at
        timed = None in wants.values()
        g = self.game(args=["--record", "again.rec"], cols=s.cols, rows=s.rows)
        last_at, last_sent, sent = None, 0.0, 0
        for index, at, kind, key, text in s.keys:
            if kind == "release":
                continue
            if at != last_at:
                if wants[index] is not None:
                    problem = (recordings.wait_screen(g, wants[index], 20) or
                               recordings.wait_blocked(g, 20))
                    if problem:
                        return "%s, before line %d: %s" % (s.name, index + 1, problem)
                elif last_at is not None:
                    time.sleep(max(0.0, last_sent + (at - last_at) / 1000 - time.time()))
            name, literal = recordings.tmux_key(key, text)
            g._tmux("send-keys", "-t", "g", *(["-l"] if literal else []), name)
            last_at, last_sent, sent = at, time.time(), sent + 1
            if wants.get(index) is not None:
                # Taken in before the game can count as blocked again.
                problem = recordings.wait_read(g, "again.rec", sent, 20)
                if problem:
                    return "%s, after line %d: %s" % (s.name, index + 1, problem)
        if timed:
            time.sleep(5)
            end = recordings.marked(g.screen(colours=True))
            expected = end + "save code: "
        else:
            # Every key read and acted on: the end is what the game waits with.
            problem = (recordings.wait_read(g, "again.rec", sent, 20) or
                       recordings.wait_blocked(g, 20) or
                       recordings.wait_screen(g, s.expected_screen(), 30))
            if problem:
                return "%s, at the end: %s" % (s.name, problem)
            if g.file("userdata.txt") != s.expected_save():
                return "%s: saved %r, wanted %r" % (s.name, g.file("userdata.txt"),
                                                    s.expected_save())
            expected = s.expected
        g.keys("C-c")
        if g.status() != 130:
            return "%s: status %d after Ctrl+C" % (s.name, g.status())
        restored = g.terminal_restored()
        if restored:
            return "%s: %s" % (s.name, restored)
        again = subprocess.run([tmux_game.BINARY, "--replay", os.path.join(g.dir, "again.rec"),
                                "--headless", "--colors"], capture_output=True, text=True)
        same = again.stdout.startswith(expected) if timed else again.stdout == expected
        if again.returncode != 0 or not same:
            return "%s: the recording made in tmux replays (status %d, %s) to:\n%s\nnot:\n%s" % (
                s.name, again.returncode, again.stderr, again.stdout, expected)
        return None

    def test_keys_the_too_small_notice_drops_are_not_recorded(self):
        # The shop does not fit a 50 x 20 window: the notice stops the game,
        # and the 1 typed meanwhile buys nothing; the recording replays to
        # the screen tmux shows (the shop as drawn on the small screen).
        g = self.game(args=["--record", "again.rec"])
        g.login()
        g.wait_for("冷知识")
        g._tmux("resize-window", "-t", "g", "-x", "50", "-y", "20")
        time.sleep(0.5)
        g.keys("s")
        g.wait_for("终端窗口太小了")
        g.keys("1")
        time.sleep(0.3)
        g._tmux("resize-window", "-t", "g", "-x", "100", "-y", "40")
        s = g.wait_for("剩余金币")
        self.assertNotIn("你成功买下了", s)
        shown = recordings.marked(g.screen(colours=True))
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        again = subprocess.run([tmux_game.BINARY, "--replay", os.path.join(g.dir, "again.rec"),
                                "--headless", "--colors"], capture_output=True, text=True)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.split("save code: ")[0], shown)

    def test_typed_in_tmux_and_recorded_again(self):
        recordings.play_all(self, recordings.sessions("legacy"), self.typed)

if __name__ == "__main__":
    tmux_game.main()
