"""End to end: recorded sessions replayed by the real binary. Every session in
tests/sessions replayed in tmux (--replay, ten times as fast) must end on its
expected screen, say in the title that the replay is over, wait for a key and
exit 0, give the terminal back, and leave the viewer's save file alone; its
asciicast (--cast), played into a terminal model, ends on the screen the
headless replay prints. Beside that: a replay runs no program and needs no
network, a long recording replays in bounded memory, a signal that ends a
replay leaves no scratch folder, and --record writes only a file of its own."""

import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import recordings
import tmux_game
from tmux_game import GameTestCase

OVER = "回放结束,按任意键退出"

# A fresh game's login with the network refused, in a recording's lines.
_LOGIN = ("mzq recording 1\ngame %s\n0 mode legacy\n0 size 80 30\n0 clock 100\n"
         "100 press 0 \"0\"\n100 press 0 \"0\"\n100 press 0 \"0\"\n100 press 0 \"0\"\n"
         "100 press 0 \"0\"\n110 press Return\n200 press 0 \"0\"\n210 press Return\n")


def login():
    """The login's lines, made by this version of the game."""
    return _LOGIN % tmux_game.version()


def run(*args, env=None, cwd=None, binary=None, input=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([binary or tmux_game.BINARY, *args], capture_output=True, env=full_env,
                          cwd=cwd, timeout=240,
                          **({"input": input.encode()} if input is not None
                             else {"stdin": subprocess.DEVNULL}))


def long_recording(path, size):
    """A recording of about `size` bytes: the login, then key releases on the
    hub (no key wait ends on one), then 9 opens the achievements."""
    chunk = "300 release A\n" * 100000
    with open(path, "w") as f:
        f.write(login())
        written = len(login())
        while written < size:
            f.write(chunk)
            written += len(chunk)
        f.write("400 press 9 \"9\"\n500 clock 101\n")


def title(g):
    return g._tmux("display-message", "-p", "-t", "g", "#{pane_title}").strip()


def wait_title(g, want, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if title(g) == want:
            return None
        time.sleep(0.1)
    return "title %r, wanted %r" % (title(g), want)


class Replays(GameTestCase):
    def replayed(self, s):
        # The viewer's own save stays as it was: the replay saves elsewhere.
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        with open(os.path.join(work, "userdata.txt"), "wb") as f:
            f.write(b"mine!")
        g = self.game(args=["--replay", s.path, "--speed", "10"], cols=s.cols, rows=s.rows,
                      workdir=work)
        problem = recordings.wait_screen(g, s.expected_screen(), 60) or wait_title(g, OVER, 20)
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


def pyte_python():
    """A Python that has pyte: this one, or the system's (Debian's python3-pyte)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import pyte"], capture_output=True).returncode == 0:
            return python
    return None


class Casts(GameTestCase):
    def cast(self, s, python):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            out = os.path.join(work, "run.cast")
            made = run("--replay", s.path, "--cast", out)
            if made.returncode != 0:
                return "%s: --cast status %d: %s" % (s.name, made.returncode, made.stderr)
            played = subprocess.run([python, os.path.join(os.path.dirname(__file__),
                                                          "cast_screen.py"), out],
                                    capture_output=True, text=True)
            if played.returncode != 0:
                return "%s: %s" % (s.name, played.stderr)
            headless = run("--replay", s.path, "--headless").stdout.decode()
            want = headless.split("save code: ")[0]
            if played.stdout != want:
                return "%s: the cast ends on\n%s\nthe headless replay on\n%s" % (
                    s.name, played.stdout, want)
            return None
        finally:
            shutil.rmtree(work)

    def test_every_session_casts_to_its_final_screen(self):
        python = pyte_python()
        self.assertIsNotNone(python, "no Python with pyte (python3-pyte)")
        self.assertIsNotNone(shutil.which("asciinema"), "no asciinema")
        recordings.play_all(self, recordings.sessions(), lambda s: self.cast(s, python))

    def test_cast_to_standard_output_and_bad_input(self):
        s = recordings.sessions()[0]
        made = run("--replay", s.path, "--cast", "-")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertTrue(made.stdout.startswith(b'{"version": 2, "width": %d, "height": %d'
                                               % (s.cols, s.rows)), made.stdout[:80])
        # Bytes that are no UTF-8 typed at the command console (overlong, a
        # surrogate, past U+10FFFF) stay U+FFFD in a cast that parses as JSON.
        typed = "".join('%d glyph none "%s"\n' % (500 + i, g) for i, g in enumerate(
            ["\\xc0\\x9b", "\\xe0\\x80\\x9b", "\\xc0\\x80", "\\xed\\xa0\\x80",
             "\\xf4\\x90\\x80\\x80"]))
        made = run("--replay", "/dev/stdin", "--cast", "-",
                   input=login() + "300 clock 101\n400 press C \"c\"\n" + typed)
        self.assertEqual(made.returncode, 0, made.stderr)
        shown = ""
        for line in made.stdout.decode("utf-8").splitlines()[1:]:
            at, kind, data = json.loads(line)
            shown += data if kind == "o" else ""
        self.assertEqual(shown.count("\ufffd"), 14, ascii(shown))
        self.assertFalse(re.search("[\x80-\x9f]|\x1b[^\\[]", shown), ascii(shown))
        # Options that do not go with it: usage, status 2.
        for args in (["--cast", "x.cast"], ["--replay", s.path, "--cast", ""],
                     ["--replay", s.path, "--cast", "x.cast", "--headless"],
                     ["--replay", s.path, "--cast", "x.cast", "--speed", "2"]):
            done = run(*args)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(b"usage: mzq", done.stderr, args)
        # A malformed recording or one of another game: no cast, as --headless.
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            for text, status in [(login() + "300 jump\n", 2),
                                 (login().replace("game " + tmux_game.version(), "game v0.9"), 3)]:
                with open(os.path.join(work, "bad.rec"), "w") as f:
                    f.write(text)
                out = os.path.join(work, "bad.cast")
                made = run("--replay", os.path.join(work, "bad.rec"), "--cast", out)
                self.assertEqual(made.returncode, status, made.stderr)
                self.assertEqual(os.listdir(work), ["bad.rec"])
        finally:
            shutil.rmtree(work)


class SelfContained(GameTestCase):
    """What the game took from the network is in the recording: a replay
    runs neither curl nor the opener, with or without them on PATH."""

    def test_a_replay_runs_no_program(self):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        log = os.path.join(work, "calls.log")
        for name, answer in (("curl", "echo 3"), ("xdg-open", ":")):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\necho \"%s $*\" >>'%s'\n%s\n" % (name, log, answer))
            os.chmod(path, 0o755)
        env = {"PATH": bin_dir + ":" + os.environ["PATH"], "MZQ_SITE": "http://127.0.0.1:9"}
        rec = os.path.join(work, "run.rec")
        g = self.game(args=["--record", rec], env=env, workdir=work)
        g.login(answer="1")
        g.wait_for("最新版本:v1.1.1")
        g.keys("g")
        deadline = time.time() + 10
        while "xdg-open" not in (g.file("calls.log") or b"").decode() and time.time() < deadline:
            time.sleep(0.1)
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        calls = g.file("calls.log").decode()
        self.assertIn("curl ", calls)
        self.assertIn("xdg-open http://127.0.0.1:9/mzq/down.html", calls)
        os.unlink(log)

        with_them = run("--replay", rec, "--headless", env=env, cwd=work)
        self.assertEqual(with_them.returncode, 0, with_them.stderr)
        out = with_them.stdout.decode()
        self.assertIn("最新版本:v1.1.1", out)
        self.assertIn("\ndownload page: http://127.0.0.1:9/mzq/down.html\n", out)
        without = run("--replay", rec, "--headless", cwd=work,
                      env={"MZQ_SITE": "http://127.0.0.1:9"})
        self.assertEqual(without.stdout.decode(), out)

        watched = self.game(args=["--replay", rec, "--speed", "4"], env=env, workdir=work)
        watched.wait_for("最新版本:v1.1.1", 20)
        self.assertIsNone(wait_title(watched, OVER, 20))
        watched.keys("x")
        self.assertEqual(watched.status(), 0)
        self.assertFalse(os.path.exists(log), g.file("calls.log"))


class Bounded(GameTestCase):
    def test_a_long_recording_replays_in_bounded_memory(self):
        plain = os.environ.get("MZQ_PLAIN_GAME")
        if not plain or not os.path.exists(plain):
            self.skipTest("no plain build of the game (MZQ_PLAIN_GAME): the sanitizers "
                          "reserve more address space than any limit")
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            long_recording(os.path.join(work, "long.rec"), 300 * 1000 * 1000)
            os.mkdir(os.path.join(work, "tmp"))
            done = subprocess.run(["sh", "-c", 'ulimit -v 200000 && exec "$0" --replay long.rec '
                                   '--headless', plain], capture_output=True, cwd=work,
                                  env=dict(os.environ, TMPDIR=os.path.join(work, "tmp")),
                                  timeout=240)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("成就列表(3)", done.stdout.decode())
            self.assertEqual(os.listdir(os.path.join(work, "tmp")), [])
        finally:
            shutil.rmtree(work)

    def test_long_lines_and_cut_lines(self):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            path = os.path.join(work, "run.rec")
            with open(path, "w") as f:
                f.write(login() + "300 press W \"" + "w" * 5000 + "\"\n")
            done = run("--replay", path, "--headless")
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"line 14: the line is longer than 4096 bytes", done.stderr)
            # The game killed while it wrote its last line: the rest replays.
            with open(path, "w") as f:
                f.write(login() + "300 clock 101\n400 press 9 \"9\"\n500 clock 102\n600 pre")
            done = run("--replay", path, "--headless")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn(b"line 17 is cut off", done.stderr)
            self.assertIn("成就列表(3)", done.stdout.decode())
        finally:
            shutil.rmtree(work)


class Capped(GameTestCase):
    """--record-max: the recording stops, with its cut, before it passes the
    cap; the game plays on, and the recording replays up to the cut."""

    def test_the_recording_stops_and_the_game_goes_on(self):
        g = self.game(args=["--record", "run.rec", "--record-max", "1024"])
        g.login()
        g.wait_for("冷知识")
        deadline = time.time() + 60
        while not (g.file("run.rec") or b"").endswith(b" cut\n"):
            self.assertLess(time.time(), deadline, g.file("run.rec"))
            g.type("b" * 20, enter=False)
            time.sleep(0.2)
        g.keys("9")
        g.wait_for("成就列表")
        g.keys("C-c")
        self.assertEqual(g.status(), 130)
        rec = g.file("run.rec")
        self.assertLessEqual(len(rec), 1024)
        self.assertEqual(rec.count(b" cut\n"), 1)
        done = run("--replay", "run.rec", "--headless", cwd=g.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"the game stopped recording here, at the recording's size cap", done.stderr)
        self.assertIn("冷知识", done.stdout.decode())

    def test_keys_typed_ahead_of_the_first_clock_reading(self):
        # The login, its answer and more in one burst: every key is recorded
        # before the hub first reads the clock, and their replay needs that
        # reading, whether the cap falls on a key or on the reading.
        for cap in (1024, 1040, 1050):
            g = self.game(args=["--record", "run.rec", "--record-max", str(cap)])
            s = g.wait_for(re.compile(r"初始存档码:\S{5}"))
            code = re.search(r"初始存档码:(\S{5})", s).group(1)
            g.type(code + "\r0\r" + "1" * 80, enter=False)
            deadline = time.time() + 60
            while not (g.file("run.rec") or b"").endswith(b" cut\n"):
                self.assertLess(time.time(), deadline, g.file("run.rec"))
                time.sleep(0.1)
            g.wait_for("如果想游玩关卡")
            g.keys("C-c")
            self.assertEqual(g.status(), 130)
            done = run("--replay", "run.rec", "--cast", "-", cwd=g.dir)
            self.assertEqual(done.returncode, 0, (cap, done.stderr, g.file("run.rec")))
            self.assertTrue(done.stdout.startswith(b'{"version": 2'), cap)

    def test_bad_caps(self):
        for args in (["--record", "run.rec", "--record-max", "1023"],
                     ["--record", "run.rec", "--record-max", "16M"],
                     ["--record-max", "4096"]):
            done = run(*args)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(b"--record-max", done.stderr, args)
            self.assertIn(b"usage: mzq", done.stderr, args)


class VersionBump(GameTestCase):
    """After a version bump the sessions name the old version, which the
    replay refuses (status 3); regenerate.py rewrites their game lines and
    finds every screen as it was but for the version's text."""

    def test_regenerate_rewrites_the_sessions_of_another_version(self):
        old = "v0.0-old"
        now = tmux_game.version()
        here = os.path.join(tmux_game.REPO, "tests", "sessions")
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            names = sorted(n[:-4] for n in os.listdir(here) if n.endswith(".rec"))
            for n in names:
                for ext in (".rec", ".out"):
                    with open(os.path.join(here, n + ext), encoding="utf-8") as f:
                        text = f.read()
                    if ext == ".rec":
                        text = text.replace("\ngame %s\n" % now, "\ngame %s\n" % old, 1)
                    else:
                        text = text.replace(now, old)
                    with open(os.path.join(work, n + ext), "w", encoding="utf-8") as f:
                        f.write(text)
            refused = run("--replay", os.path.join(work, names[0] + ".rec"), "--headless")
            self.assertEqual(refused.returncode, 3, refused.stderr)
            self.assertIn(b"recorded with mzq v0.0-old, this is mzq " + now.encode(), refused.stderr)

            binary = os.environ.get("MZQ_PLAIN_GAME")
            if not binary or not os.path.exists(binary):
                binary = tmux_game.BINARY
            done = subprocess.run([sys.executable, os.path.join(here, "regenerate.py"), binary, work],
                                  capture_output=True, text=True, timeout=240)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(done.stdout.splitlines(),
                             ["%s: version %s -> %s, the screen as it was" % (n, old, now)
                              for n in names])
            for n in names:
                for ext in (".rec", ".out"):
                    with open(os.path.join(here, n + ext), encoding="utf-8") as f, \
                            open(os.path.join(work, n + ext), encoding="utf-8") as g:
                        self.assertEqual(g.read(), f.read(), n + ext)
        finally:
            shutil.rmtree(work)


class Signals(GameTestCase):
    """A signal that ends a replay leaves no scratch folder, nor half a cast."""

    def test_watched(self):
        s = recordings.sessions()[0]
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            tmp = tempfile.mkdtemp(prefix="mzq-e2e-tmp-")
            g = self.game(args=["--replay", s.path], env={"TMPDIR": tmp}, cols=s.cols,
                          rows=s.rows)
            g.wait_for("当前版本")
            self.assertEqual(len(os.listdir(tmp)), 1)
            os.kill(g.pid(), sig)
            self.assertEqual(g.status(), 128 + sig, sig)
            self.assertEqual(g.terminal_restored(), "", sig)
            self.assertEqual(os.listdir(tmp), [], sig)
            os.rmdir(tmp)

    def test_headless(self):
        # A recording from a pipe that stays open: the replay waits for the
        # rest of it, with its scratch folder and the cast begun.
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            tmp = os.path.join(work, "tmp")
            os.mkdir(tmp)
            fifo = os.path.join(work, "fifo")
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
                os.mkfifo(fifo)
                game = subprocess.Popen([tmux_game.BINARY, "--replay", "fifo", "--cast",
                                         "run.cast"], cwd=work, env=dict(os.environ, TMPDIR=tmp),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                with open(fifo, "w") as f:
                    f.write(login())
                    f.flush()
                    deadline = time.time() + 20
                    while not (os.listdir(tmp) and
                               [n for n in os.listdir(work) if n.startswith("run.cast.")]):
                        self.assertLess(time.time(), deadline, os.listdir(work))
                        time.sleep(0.02)
                    game.send_signal(sig)
                    self.assertEqual(game.wait(30), -sig)
                self.assertEqual(os.listdir(tmp), [], sig)
                self.assertEqual(sorted(os.listdir(work)), ["fifo", "tmp"], sig)
                os.unlink(fifo)
        finally:
            shutil.rmtree(work)


class RecordSafely(GameTestCase):
    """--record and --cast write a new regular file: never through a link,
    never into a FIFO or a device; the target is left as it was."""

    def test_refused_targets(self):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            victim = os.path.join(work, "victim")
            with open(victim, "w") as f:
                f.write("keep me")
            os.symlink("victim", os.path.join(work, "link"))
            os.mkfifo(os.path.join(work, "fifo"))
            session = recordings.sessions()[0].path
            for target in ("link", "fifo", "/dev/null"):
                for args in (["--record", target], ["--replay", session, "--cast", target]):
                    done = run(*args, cwd=work)
                    self.assertEqual(done.returncode, 1, (args, done.stderr))
                    self.assertIn(b"cannot write the", done.stderr)
                    self.assertIn(b"symbolic link" if target == "link" else b"not a regular file",
                                  done.stderr)
            with open(victim) as f:
                self.assertEqual(f.read(), "keep me")
            self.assertTrue(os.path.islink(os.path.join(work, "link")))
            self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(work, "fifo")).st_mode))
            self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
            self.assertEqual(sorted(os.listdir(work)), ["fifo", "link", "victim"])
        finally:
            shutil.rmtree(work)


    def test_a_cast_onto_its_own_recording(self):
        work = tempfile.mkdtemp(prefix="mzq-e2e-")
        try:
            with open(recordings.sessions()[0].path, "rb") as f:
                recorded = f.read()
            with open(os.path.join(work, "run.rec"), "wb") as f:
                f.write(recorded)
            os.mkdir(os.path.join(work, "sub"))
            os.symlink("run.rec", os.path.join(work, "link.rec"))
            os.link(os.path.join(work, "run.rec"), os.path.join(work, "second.rec"))
            for cast in ("run.rec", "./sub/../run.rec", os.path.join(work, "run.rec"), "link.rec",
                         "second.rec"):
                done = run("--replay", "run.rec", "--cast", cast, cwd=work)
                self.assertEqual(done.returncode, 2, (cast, done.stderr))
                self.assertIn(b"is the recording itself", done.stderr, cast)
                self.assertIn(b"usage: mzq", done.stderr, cast)
                with open(os.path.join(work, "run.rec"), "rb") as f:
                    self.assertEqual(f.read(), recorded, cast)
                self.assertEqual(sorted(os.listdir(work)),
                                 ["link.rec", "run.rec", "second.rec", "sub"], cast)
            # Another file beside it is written as ever.
            done = run("--replay", "link.rec", "--cast", "run.cast", cwd=work)
            self.assertEqual(done.returncode, 0, done.stderr)
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    tmux_game.main()
