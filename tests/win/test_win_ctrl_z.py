"""End to end: Ctrl+Z, which opens the notices at the hub and skips a story,
in a wine console (keys by xdotool) and under plain wine in a terminal
(tmux). Wine leaves a terminal's signal keys on, so there Ctrl+Z is the
terminal's suspend key until the player turns it off, as the README tells;
then it reaches the game. The texts come from the editions' own catalogues.

Usage: python3 test_win_ctrl_z.py <mzq.exe> <probe.exe> <repo-root>
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "po"))
import compile as po  # noqa: E402
import win_game  # noqa: E402

# Level 1's story, as the source has it (its first words).
STORY = "你重重摔落在地上"


def catalogue(lang):
    """The edition's text of a Simplified one (the Simplified one itself for zh-CN)."""
    if lang == "zh-CN":
        return lambda msgid: msgid
    texts = po.translations(os.path.join(win_game.WinGameTestCase.REPO, "po", lang + ".po"))
    return lambda msgid: texts.get((None, msgid), msgid)


def story_of(t, lang):
    """Level 1's story in the edition: its first and its last words."""
    source = next(m for (_, m) in po.translations(
        os.path.join(win_game.WinGameTestCase.REPO, "po", "en.po")) if m.startswith(STORY))
    text = t(source).strip().rstrip(".")
    if lang == "en":
        words = text.split()
        return " ".join(words[:3]), " ".join(words[-3:])
    return text[:6], text[-6:]


def setUpModule():
    if win_game.missing():
        raise RuntimeError("not installed: " + ", ".join(win_game.missing()))


class CtrlZInTheConsole(win_game.WinGameTestCase):
    def test_ctrl_z_opens_the_notices_and_skips_a_story(self):
        for lang in ("zh-CN", "en"):
            with self.subTest(lang=lang):
                t = catalogue(lang)
                first, last = story_of(t, lang)
                g = self.game(args=("--lang", lang))
                s = g.wait_for(re.compile(re.escape(t("初始存档码:")) + r"\S{5}"), timeout=120)
                g.type(s.text().split(t("初始存档码:"))[1].split()[0])
                g.wait_for(t("是否允许游戏访问您的网络?(0否/1是)\n").strip())
                g.type("0")
                hub = t("冷知识:按下Ctrl+E即可进入控制台!\n").strip()
                g.wait_for(hub)

                g.key("ctrl+z")
                g.wait_for(t("<- A 上一页 | 下一页 D ->\n按任意键返回首页").split("\n")[-1])
                g.key("x")
                g.wait_for(hub)

                # Level 1 with its story shown (the default), which takes some
                # seven seconds to type: Ctrl+Z as soon as it has begun.
                g.key("1")
                g.key("4")
                s = g.wait_for(first, timeout=30)
                go_on = t("按任意键继续游戏\n").strip()
                if go_on in s.text():
                    self.skipTest("the story was over before the screen could be read")
                g.key("ctrl+z")
                s = g.wait_for(go_on, timeout=30)
                self.assertNotIn(last, s.text(), "the story was not skipped")
                g.key("ctrl+c")
                self.assertEqual(g.report()["status"], "130")
                g.close()


class CtrlZInATerminal(unittest.TestCase):
    """`wine mzq.exe` typed at an interactive shell in tmux, as the README says to run it."""

    def setUp(self):
        if shutil.which("tmux") is None:
            raise RuntimeError("not installed: tmux")
        self.base = tempfile.mkdtemp(prefix="mzq-wine-tty-")
        self.addCleanup(shutil.rmtree, self.base, True)
        self.work = os.path.join(self.base, "work")
        shutil.copytree(os.path.join(win_game.WinGameTestCase.REPO, "strings"),
                        os.path.join(self.work, "strings"))
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.base, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", TERM="xterm-256color")
        self.env.pop("TMUX", None)
        self.env.pop("DISPLAY", None)  # wine's console is the terminal's
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=self.env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A fresh prefix now and then fails to boot on a loaded machine: once
        # more from scratch, as the console's games do.
        for attempt in (1, 2):
            boot = subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True, timeout=180)
            if boot.returncode == 0:
                break
            self.assertEqual(attempt, 1, "wineboot -i failed twice (%d): %s"
                             % (boot.returncode, boot.stderr[-2000:]))
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
            shutil.rmtree(self.env["WINEPREFIX"], ignore_errors=True)
        self.socket = "mzq-wine-tty-%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
        self.addCleanup(self.tmux, "kill-server", check=False)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "g", "-x", "100", "-y", "40",
                  "-c", self.work, "bash", "--norc", "--noprofile", "-i")
        self.tty = self.tmux("display-message", "-p", "-t", "g", "#{pane_tty}").strip()

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=self.env, check=check,
                              capture_output=True, text=True, timeout=60).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "g")

    def wait_for(self, needle, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            s = self.screen()
            if (needle.search(s) if isinstance(needle, re.Pattern) else needle in s):
                return s
            time.sleep(0.1)
        raise AssertionError("%r did not appear; the terminal:\n%s" % (needle, self.screen()))

    def suspend_key(self):
        with open(self.tty) as tty:
            out = subprocess.run(["stty", "-a"], stdin=tty, capture_output=True, text=True).stdout
        return re.search(r"susp = ([^;]*);", out).group(1)

    def test_ctrl_z_opens_the_notices_once_the_suspend_key_is_off(self):
        t = catalogue("en")
        self.assertEqual(self.suspend_key(), "^Z")
        status = os.path.join(self.base, "status")
        self.tmux("send-keys", "-t", "g", "-l",
                  "stty susp undef; wine '%s' --lang en; echo $? > '%s'"
                  % (os.path.abspath(win_game.WinGameTestCase.EXE), status))
        self.tmux("send-keys", "-t", "g", "Enter")
        s = self.wait_for(re.compile(re.escape(t("初始存档码:")) + r"\S{5}"), timeout=120)
        self.tmux("send-keys", "-t", "g", "-l", s.split(t("初始存档码:"))[1].split()[0])
        self.tmux("send-keys", "-t", "g", "Enter")
        self.wait_for(t("是否允许游戏访问您的网络?(0否/1是)\n").strip())
        self.tmux("send-keys", "-t", "g", "0", "Enter")
        hub = t("冷知识:按下Ctrl+E即可进入控制台!\n").strip()
        self.wait_for(hub)

        self.tmux("send-keys", "-t", "g", "C-z")
        self.wait_for(t("<- A 上一页 | 下一页 D ->\n按任意键返回首页").split("\n")[-1])
        self.tmux("send-keys", "-t", "g", "x")
        self.wait_for(hub)
        self.tmux("send-keys", "-t", "g", "C-c")
        deadline = time.time() + 30
        while not os.path.exists(status) and time.time() < deadline:
            time.sleep(0.1)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "130")


if __name__ == "__main__":
    win_game.main()
