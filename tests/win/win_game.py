"""The Windows game under wine: mzq.exe in a wineconsole window on a virtual
X display of its own, keys by xdotool (XTEST key down and key up), the
screen read back from the console buffer by probe.exe. Each game gets a
wine prefix of its own, and its wine server is ended with it."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest


def missing():
    """The programs these tests need that are not on PATH (./run-tests installs them)."""
    return [p for p in ("wine", "wineconsole", "wineserver", "Xvfb", "xdotool")
            if shutil.which(p) is None]


def winpath(path):
    """A Unix path as wine's Z: drive sees it (an absolute one)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Screen:
    """One reading of the console: rows of glyphs with their attributes."""

    def __init__(self, text):
        lines = text.split("\n")
        head = lines[0].split()
        self.cursor = (int(head[1]), int(head[2]))
        self.cursor_visible = head[3] == "1"
        self.window = (int(head[5]), int(head[6]))  # columns, rows
        # The buffer's colour table: (r, g, b) by attribute colour.
        self.colours = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4))
                        for c in head[8].split(",")] if len(head) > 8 and head[8] else []
        self.rows = []
        for line in lines[1:]:
            if "\t" not in line:
                continue
            glyphs, attrs = line.split("\t", 1)
            self.rows.append((glyphs, [int(attrs[i:i + 2], 16) for i in range(0, len(attrs), 2)]))

    def lines(self):
        return [g.rstrip() for g, _ in self.rows]

    def text(self):
        return "\n".join(self.lines())

    def colour_of(self, needle):
        """The attribute of the first glyph of `needle`, or None."""
        for glyphs, attrs in self.rows:
            i = glyphs.find(needle)
            if i >= 0:
                return attrs[i]
        return None


class WinGame:
    """`exe` started by `probe host` in its own console in `workdir`."""

    def __init__(self, exe, probe, workdir, screen="1280x1024", curl=None, args=()):
        self.exe, self.probe, self.workdir, self.screen_size = exe, probe, workdir, screen
        self.args = list(args)  # the game's own arguments
        self.curl = curl  # a program to put in the system folder as curl.exe
        self.base = tempfile.mkdtemp(prefix="mzq-wine-")
        self.report_path = os.path.join(self.base, "report.txt")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.base, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.xvfb = self.console = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                                      self.screen_size + "x24", "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        self.env["DISPLAY"] = ":" + display
        # With the display already there: the console window then opens at once.
        # A fresh prefix now and then fails to boot (wine's status 53, a loader
        # that could not start) on a loaded machine: once more from scratch.
        for attempt in (1, 2):
            boot = subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, timeout=120)
            if boot.returncode == 0:
                break
            if attempt == 2:
                raise AssertionError("wineboot -i failed twice (%d): %s"
                                     % (boot.returncode, boot.stderr[-2000:]))
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
            shutil.rmtree(self.env["WINEPREFIX"], ignore_errors=True)
        if self.curl:
            shutil.copy(self.curl, os.path.join(self.env["WINEPREFIX"], "drive_c", "windows",
                                                "system32", "curl.exe"))
        self.launched = time.time()
        self.console = subprocess.Popen(
            ["wineconsole", winpath(self.probe), "host", winpath(self.report_path),
             winpath(self.exe)] + self.args,
            cwd=self.workdir, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = self._find_window()

    def _find_window(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.report_path) and self.console.poll() is not None:
                return None  # it ran to its end (a program that aborts at once) before we looked
            out = subprocess.run(["xdotool", "search", "--class", "conhost.exe"], env=self.env,
                                 capture_output=True, text=True).stdout.split()
            for w in out:
                name = subprocess.run(["xdotool", "getwindowname", w], env=self.env,
                                      capture_output=True, text=True).stdout.strip()
                if name and name != "Default IME":
                    return w
            time.sleep(0.2)
        raise AssertionError("no console window appeared")

    def focus(self):
        subprocess.run(["xdotool", "windowfocus", "--sync", self.window], env=self.env, check=True,
                       timeout=10)

    def _xdotool(self, *args, focus=True):
        if focus:
            self.focus()
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30)

    # ---- keys ----

    def keydown(self, *keys, focus=True):
        self._xdotool("keydown", *keys, focus=focus)

    def keyup(self, *keys):
        # The window may be gone already: the key was the game's last.
        subprocess.run(["xdotool", "keyup", *keys], env=self.env, timeout=30)

    def key(self, *keys, hold=0.12):
        """Presses each key in turn, holding it long enough to be seen down."""
        for k in keys:
            self.keydown(k)
            time.sleep(hold)
            self.keyup(k)

    def type(self, text):
        """Types a line and Enter."""
        self._xdotool("type", "--delay", "40", text)
        self.key("Return")

    # ---- the screen ----

    def screen(self):
        # A read that a loaded machine holds up is one more unreadable screen:
        # the wait it is part of has its own deadline.
        try:
            out = subprocess.run(["wine", self.probe, "read", "mzq.exe"], env=self.env,
                                 capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            self.unreadable = "the read took over 30 s"
            return None
        if out.returncode != 0 or not out.stdout.startswith("cursor"):
            self.unreadable = "status %d: %s" % (out.returncode, out.stderr.strip()[-500:])
            return None
        return Screen(out.stdout)

    def why_unreadable(self):
        """What the last failed read said, and whether the game is still there."""
        ended = os.path.exists(self.report_path) and self.console.poll() is not None
        said = getattr(self, "unreadable", "")
        if ended:
            with open(self.report_path, encoding="utf-8") as f:
                said += "; the game has ended: " + f.read().split("\n")[0]
        return said

    def wait_for(self, needle, timeout=10):
        deadline = time.time() + timeout
        s = None
        while time.time() < deadline:
            s = self.screen()
            if s is not None and (needle.search(s.text()) if isinstance(needle, re.Pattern)
                                  else needle in s.text()):
                return s
            time.sleep(0.1)
        raise AssertionError("%r did not appear; the screen:\n%s" %
                             (needle, s.text() if s else "(unreadable: %s)" % self.why_unreadable()))

    def watch(self, ms):
        """Starts watching the screen for `ms` ms; the frames arrive in
        self.frames, [(unix ms, Screen)], as they are drawn."""
        self.frames = []
        self._watch = subprocess.Popen(["wine", self.probe, "watch", "mzq.exe", str(ms)],
                                       env=self.env, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)

        def read():
            at, body = None, []
            for line in self._watch.stdout:
                if line.startswith("frame "):
                    at, body = int(line.split()[1]), []
                elif line == "end\n" and at is not None:
                    self.frames.append((at, Screen("".join(body))))
                    at = None
                else:
                    body.append(line)

        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()

    def watched(self):
        """Every frame of the watch, once it has ended."""
        self._watch.wait(timeout=120)
        self._reader.join(timeout=10)
        self._watch.stdout.close()
        return self.frames

    # ---- the end ----

    def report(self, timeout=15):
        """What `probe host` saw of the console before and after the game."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.report_path) and self.console.poll() is not None:
                with open(self.report_path, encoding="utf-8") as f:
                    return dict(l.split("=", 1) for l in f.read().splitlines() if "=" in l)
            time.sleep(0.1)
        raise AssertionError("the game did not end")

    def close(self):
        if getattr(self, "_watch", None) is not None and self._watch.poll() is None:
            self._watch.kill()
            self._watch.wait()
        if self.console is not None:
            if self.console.poll() is None:
                self.console.kill()
            self.console.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if self.xvfb is not None:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.base, ignore_errors=True)


# Key paths shared by the tests and the figures.

def login(g, code=None):
    """`code`, or the fresh one shown at the login, no network: returns the hub's screen."""
    # A fresh prefix's first start beside another wine session has been seen
    # to take over 30 s before the console could be read.
    s = g.wait_for(re.compile(r"初始存档码:\S{5}"), timeout=120)
    g.type(code or s.text().split("初始存档码:")[1].split()[0])
    g.wait_for("是否允许游戏访问您的网络")
    g.type("0")
    return g.wait_for("冷知识")


def story_off(g):
    """From the hub: the control console's story display off, back at the hub."""
    g.key("ctrl+e")
    g.wait_for("控制台(第1页)")
    g.key("d")
    g.wait_for("目前状态:显示剧情")
    g.key("1")
    g.wait_for("目前状态:不显示剧情")
    g.key("b")
    g.wait_for("冷知识")


def into_level1(g):
    """From the hub: the story off, level 1 with its player at the start."""
    story_off(g)
    g.key("1")
    g.wait_for("第一关:初探矩阵(冒险中)")
    g.key("4")
    g.wait_for("尝试着使用W,A,S,D控制角色进入大门吧!", timeout=10)


def into_level8(g):
    """From the hub: debug mode 3, level 8, story skipped; returns its first frame (mileage 248)."""
    g.key("c")
    g.wait_for("控制台(请输入指令)")
    g.type("/test2-8-3")
    g.wait_for("返回:Okay")
    g.key("x")
    time.sleep(0.3)
    g.type("/exit")
    g.wait_for("冷知识")
    g.key("2")
    g.wait_for("第八关:计算小能手(冒险中)")
    g.key("4")
    g.wait_for("你来到了一个管道中", timeout=10)
    g.key("ctrl+z")  # skips the story
    return g.wait_for("累计里程:248")


class WinGameTestCase(unittest.TestCase):
    EXE = PROBE = REPO = None

    def game(self, **kw):
        work = tempfile.mkdtemp(prefix="mzq-win-")
        self.addCleanup(shutil.rmtree, work, True)
        shutil.copytree(os.path.join(self.REPO, "strings"), os.path.join(work, "strings"))
        exe = kw.pop("exe", self.EXE)
        g = WinGame(exe, self.PROBE, work, **kw)
        self.addCleanup(g.close)
        g.workdir = work
        return g

    def login(self, g, code=None):
        return login(g, code)


def main():
    """Usage: test_x.py <mzq.exe> <probe.exe> <repo-root> [unittest args]"""
    import sys
    WinGameTestCase.EXE, WinGameTestCase.PROBE, WinGameTestCase.REPO = sys.argv[1:4]
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2, exit=False).result
    # Every test skipped: CTest is told so (SKIP_RETURN_CODE), so a skip never reads as a pass.
    if result.wasSuccessful() and result.testsRun == len(result.skipped):
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
