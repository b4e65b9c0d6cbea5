"""End to end: the events the real game tells behind the web server
(MZQ_BROWSER set) are the ones its recording's replay tells. A few recorded
sessions (a clear with a save, a fail, a quit, the shop and level 7, level
8's ride) are typed into the game in tmux as test_sessions types them, the
game recording them anew; its browser.events must then be, line for line,
what `--replay again.rec --events` prints. And --events and --splits refuse
what --headless refuses, with its statuses."""

import os
import subprocess
import tempfile

import recordings
import test_sessions
import tmux_game
from tmux_game import GameTestCase

SESSIONS = ["level1-kick-save", "level2-door-fail", "level6-spike-fail", "boss-overflow",
            "level8-crash-legacy"]


class LiveEvents(GameTestCase):
    def game(self, *args, **kwargs):
        kwargs["env"] = dict(kwargs.get("env") or {}, MZQ_BROWSER="1")
        return super().game(*args, **kwargs)

    def test_the_live_events_are_the_replays(self):
        found = {s.name: s for s in recordings.sessions("legacy")}
        for name in SESSIONS:
            with self.subTest(session=name):
                problem = test_sessions.Sessions.typed(self, found[name])
                self.assertIsNone(problem)
                g = self.games[-1]
                live = g.file("browser.events").decode("ascii")
                self.assertTrue(live.endswith(" end\n"), live)
                again = subprocess.run([tmux_game.BINARY, "--replay", os.path.join(g.dir, "again.rec"),
                                        "--events"], capture_output=True, text=True, timeout=120)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(again.stdout, live)
                # The recording holds them too, as the game told them.
                with open(os.path.join(g.dir, "again.rec"), encoding="ascii") as f:
                    recorded = "".join(l.replace(" event ", " ", 1) for l in f if " event " in l)
                self.assertEqual(recorded, live)


class Refusals(GameTestCase):
    def run_game(self, *args, cwd=None):
        return subprocess.run([tmux_game.BINARY, *args], capture_output=True, text=True,
                              timeout=120, cwd=cwd)

    def test_bad_files_and_options(self):
        d = tempfile.mkdtemp(prefix="mzq-events-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", d]))
        def write(name, text):
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        write("bad.rec", "not a recording\n")
        write("other.rec", "mzq recording 4\ngame v0.0-other\n0 mode legacy\n0 size 100 40\n")
        write("event.rec", "mzq recording 4\ngame %s\n0 mode legacy\n0 size 100 40\n"
                           "5 event enter level=x#\n" % tmux_game.version())
        for option in ("--events", "--splits"):
            for args, status, said in (
                    (["--replay", "missing.rec"], 1, "cannot read missing.rec"),
                    (["--replay", "bad.rec"], 2, "not a recording of mzq"),
                    (["--replay", "event.rec"], 2, "line 5: an event is"),
                    (["--replay", "other.rec"], 3, "recorded with mzq v0.0-other"),
                    (["--replay", "bad.rec", "--cast", "-"], 2, "not with --headless, --cast"),
                    (["--replay", "bad.rec", "--headless"], 2, "not with --headless, --cast"),
                    ([], 2, "need --replay")):
                with self.subTest(option=option, args=args):
                    p = self.run_game(*args, option, cwd=d)
                    self.assertEqual(p.returncode, status, p.stderr)
                    self.assertIn(said, p.stderr)
                    self.assertEqual(p.stdout, "")
        p = self.run_game("--replay", "bad.rec", "--events", "--splits", cwd=d)
        self.assertEqual((p.returncode, "do not go together" in p.stderr), (2, True), p.stderr)


if __name__ == "__main__":
    tmux_game.main()
