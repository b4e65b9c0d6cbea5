"""Drives the real game binary in a private tmux server, for end-to-end tests.

Each game runs in its own tmux server (its own socket) and its own temporary
working directory. The pane runs a small sh wrapper that records `stty -g`
before and after the game and the game's exit status, so tests can check that
the terminal comes back as it was.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

BINARY = None  # set by main() from argv
REPO = None
_version = None


def version():
    """The game's version as its build made it ("v1.1"): from the version
    header generated beside the binary, else what the binary says."""
    global _version
    if _version is None:
        header = os.path.join(os.path.dirname(BINARY), "generated", "mzq", "version.h")
        if os.path.exists(header):
            with open(header, encoding="utf-8") as f:
                _version = re.search(r'kVersion\[\] = "([^"]+)"', f.read()).group(1)
        else:
            out = subprocess.run([BINARY, "--version"], capture_output=True, text=True, timeout=30)
            _version = out.stdout.split()[1]
    return _version

# ANSI SGR colour numbers back to the game's console attributes.
_ANSI_TO_ATTR = {30: 0, 34: 1, 32: 2, 36: 3, 31: 4, 35: 5, 33: 6, 37: 7,
                 90: 8, 94: 9, 92: 10, 96: 11, 91: 12, 95: 13, 93: 14, 97: 15, 39: 7}
_SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def colour_runs(line, colour=7):
    """Splits one captured line (capture-pane -e) into (attribute, text) runs.
    tmux carries attributes over line ends, so `colour` is the one in force at
    the start of the line."""
    runs, pos = [], 0
    for m in _SGR.finditer(line):
        if m.start() > pos:
            runs.append((colour, line[pos:m.start()]))
        params = [p for p in re.split("[;:]", m.group(1)) if p != ""] or ["0"]
        i = 0
        while i < len(params):
            n = int(params[i])
            if n == 0 or n == 39:
                colour = 7
            elif n in _ANSI_TO_ATTR:
                colour = _ANSI_TO_ATTR[n]
            elif n == 38 and i + 2 < len(params) and params[i + 1] == "5":
                k = int(params[i + 2])
                colour = {0: 0, 1: 4, 2: 2, 3: 6, 4: 1, 5: 5, 6: 3, 7: 7,
                          8: 8, 9: 12, 10: 10, 11: 14, 12: 9, 13: 13, 14: 11, 15: 15}.get(k, colour)
                i += 2
            i += 1
        pos = m.end()
    if pos < len(line):
        runs.append((colour, line[pos:]))
    return runs, colour


def wrapper(args, then):
    """The sh command line a game runs under, in its working directory: the
    stty modes recorded before and after the game and its exit status, then
    `then` keeps the terminal open."""
    game = " ".join(_quote(a) for a in [BINARY, *args])
    return ("stty -g >stty.before; %s; echo $? >status.tmp; mv status.tmp status; "
            "stty -g >stty.after; exec %s" % (game, then))


def stty_change(directory):
    """"" when the wrapper in `directory` saw the same stty modes before and
    after the game; else both."""
    with open(os.path.join(directory, "stty.before")) as f:
        before = f.read()
    with open(os.path.join(directory, "stty.after")) as f:
        after = f.read()
    return "" if before == after else "stty before %r, after %r" % (before.strip(), after.strip())


def wait_status(directory, timeout, screen):
    """Waits for the wrapper in `directory` to record the game's exit status
    (and the stty modes after it); returns the status."""
    path = os.path.join(directory, "status")
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path) and os.path.exists(os.path.join(directory, "stty.after")):
            with open(path) as f:
                return int(f.read().strip())
        time.sleep(0.05)
    raise AssertionError("the game did not end; screen:\n%s" % screen())


class Game:
    def __init__(self, args=(), env=None, cols=100, rows=40, workdir=None):
        self.dir = workdir or tempfile.mkdtemp(prefix="mzq-e2e-")
        # A name never used before: a closed game's server may still be going away.
        self.socket = "mzq-e2e-%d-%s" % (os.getpid(), uuid.uuid4().hex[:12])
        full_env = dict(os.environ)
        full_env.update({"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "TERM": "xterm-256color"})
        full_env.pop("TMUX", None)
        full_env.update(env or {})
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            full_env.setdefault(name, "abort_on_error=0:print_stacktrace=1")
        self._tmux("-f", "/dev/null", "new-session", "-d", "-s", "g", "-x", str(cols), "-y", str(rows),
                   "-c", self.dir, "sh", "-c", wrapper(args, "sleep 3600"), env=full_env)
        self._tmux("set-option", "-g", "status", "off")

    def _tmux(self, *args, env=None, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=env, check=check,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        """Sends tmux key names (e.g. "Enter", "C-e", "d")."""
        for k in keys:
            self._tmux("send-keys", "-t", "g", k)
            time.sleep(0.05)

    def type(self, text, enter=True):
        self._tmux("send-keys", "-t", "g", "-l", text)
        if enter:
            self._tmux("send-keys", "-t", "g", "Enter")

    def screen(self, colours=False):
        args = ["capture-pane", "-p", "-t", "g"] + (["-e"] if colours else [])
        return self._tmux(*args)

    def lines(self):
        return self.screen().split("\n")

    def colour_of(self, text):
        """The attribute the first occurrence of `text` on the screen is drawn in."""
        colour = 7
        for line in self.screen(colours=True).split("\n"):
            runs, end = colour_runs(line, colour)
            plain = _SGR.sub("", line)
            if text in plain:
                start = plain.index(text)
                seen = 0
                for c, run in runs:
                    if seen + len(run) > start:
                        return c
                    seen += len(run)
            colour = end
        return None

    def wait_for(self, text, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            s = self.screen()
            if (text.search(s) if isinstance(text, re.Pattern) else text in s):
                return s
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, self.screen()))

    def wait_gone(self, text, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text not in self.screen():
                return
            time.sleep(0.05)
        raise AssertionError("%r still on screen:\n%s" % (text, self.screen()))

    def pid(self):
        """The game's process id (the pane runs sh, whose child is the game)."""
        shell = int(self._tmux("display-message", "-p", "-t", "g", "#{pane_pid}").strip())
        out = subprocess.run(["pgrep", "-P", str(shell)], capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    def status(self, timeout=10.0):
        """Waits for the game to end; returns its exit status."""
        return wait_status(self.dir, timeout, self.screen)

    def terminal_restored(self, timeout=5.0):
        """"" when the stty modes are as before and the alternate screen is left
        and the cursor shown; else what differs. tmux may not have read the
        game's last bytes yet when the game has ended, so the screen state is
        given a moment."""
        deadline = time.time() + timeout
        while True:
            alt = self._tmux("display-message", "-p", "-t", "g", "#{alternate_on}").strip()
            cursor = self._tmux("display-message", "-p", "-t", "g", "#{cursor_flag}").strip()
            if (alt == "0" and cursor != "0") or time.time() > deadline:
                break
            time.sleep(0.05)
        problems = [p for p in [stty_change(self.dir)] if p]
        if alt != "0":
            problems.append("still in the alternate screen")
        if cursor == "0":
            problems.append("cursor hidden")
        return "; ".join(problems)

    def file(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def login(self, code=None, answer="0"):
        """Logs in with `code` (default: the fresh game's code read off the screen)."""
        s = self.wait_for(re.compile(r"初始存档码:\S{5}"))
        if code is None:
            code = re.search(r"初始存档码:(\S{5})", s).group(1)
        self.type(code)
        self.wait_for("是否允许游戏访问您的网络")
        self.type(answer)
        return code

    def close(self):
        self._tmux("kill-server", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def _quote(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


class GameTestCase(unittest.TestCase):
    """A test case whose games are closed at the end of each test."""

    def setUp(self):
        self.games = []

    def tearDown(self):
        for g in self.games:
            g.close()

    def game(self, *args, **kwargs):
        g = Game(*args, **kwargs)
        self.games.append(g)
        return g


def main():
    global BINARY, REPO
    if len(sys.argv) < 3:
        sys.exit("usage: %s MZQ-BINARY REPO-ROOT" % sys.argv[0])
    BINARY = os.path.abspath(sys.argv[1])
    REPO = os.path.abspath(sys.argv[2])
    if shutil.which("tmux") is None:
        sys.exit("tmux is needed for the end-to-end tests")
    result = unittest.main(argv=[sys.argv[0]], verbosity=2, exit=False).result
    # Every test skipped: CTest is told so (SKIP_RETURN_CODE), so a skip never reads as a pass.
    if result.wasSuccessful() and result.testsRun == len(result.skipped):
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
