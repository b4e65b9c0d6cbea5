"""The recorded sessions (tests/sessions) as the end-to-end harnesses use them:
their key events, what the game shows just before each key (from a headless
replay of the recording up to it), and the final screen in the form the
headless replay prints it.
"""

import concurrent.futures
import os
import re
import subprocess
import time

import tmux_game

_SGR = re.compile(r"\x1b\[[0-9;:]*m")


class Session:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)[:-4]
        with open(path) as f:
            self.lines = f.read().split("\n")[:-1]
        self.mode, self.cols, self.rows = "legacy", 80, 24
        self.keys = []  # (index of the line, time, kind, key, text)
        for i, line in enumerate(self.lines[2:], start=2):
            if not line or line.startswith("#"):
                continue
            fields = line.split(" ", 3)
            at, what = int(fields[0]), fields[1]
            if what == "mode":
                self.mode = fields[2]
            elif what == "size":
                self.cols, self.rows = int(fields[2]), int(fields[3])
            elif what in ("press", "repeat", "release"):
                text = ""
                if len(fields) > 3:
                    text = fields[3].strip()[1:-1].replace('\\"', '"').replace("\\\\", "\\")
                self.keys.append((i, at, what, fields[2], text))
        with open(path[:-4] + ".out") as f:
            self.expected = f.read()

    def expected_screen(self):
        return self.expected.split("save code: ")[0]

    def expected_save(self):
        m = re.search(r"^saved: (.*)$", self.expected, re.M)
        return m.group(1).encode() if m else None

    def screen_before(self, index):
        """The screen a headless replay shows when the recording stops just
        before line `index`; None when the game is not waiting for input then."""
        # Waiting a moment before the key: a key that comes just as a tick
        # ends is the tick's, not the wait's after it.
        at = int(self.lines[index].split(" ")[0]) - 1
        head = "\n".join(self.lines[:index] + ["%d end" % max(at, 0)]) + "\n"
        run = subprocess.run([tmux_game.BINARY, "--replay", "/dev/stdin", "--headless", "--colors"],
                             input=head, capture_output=True, text=True)
        if run.returncode != 0:
            return None
        return run.stdout.split("save code: ")[0]


def sessions(mode=None):
    folder = os.path.join(tmux_game.REPO, "tests", "sessions")
    found = [Session(os.path.join(folder, f)) for f in sorted(os.listdir(folder)) if f.endswith(".rec")]
    return [s for s in found if mode is None or s.mode == mode]


def marked(capture):
    """A screen captured with colours (capture-pane -e) in the headless
    replay's form: {N} where the colour of a glyph changes, blanks at the
    ends of rows and empty rows at the end dropped."""
    rows, colour = [], 7
    for line in capture.split("\n"):
        runs, colour = tmux_game.colour_runs(line, colour)
        row, current = "", 7
        for c, text in runs:
            for ch in text:
                if ch != " " and c != current:
                    current = c
                    row += "{%d}" % c
                row += ch
        rows.append(row.rstrip(" "))
    while rows and rows[-1] == "":
        rows.pop()
    return "".join(r + "\n" for r in rows)


# Recorded keys as tmux names them; others go as the text they type.
_TMUX_NAMES = {"Return": "Enter", "Back": "BSpace", "Escape": "Escape", "Tab": "Tab",
               "Space": "Space", "Up": "Up", "Down": "Down", "Left": "Left", "Right": "Right",
               "Home": "Home", "End": "End", "PageUp": "PPage", "PageDown": "NPage"}


def tmux_key(key, text):
    """(tmux key name, literal) for one recorded key press."""
    if key.startswith("ctrl+") and len(key) == 6:
        return "C-" + key[5].lower(), False
    if key in _TMUX_NAMES:
        return _TMUX_NAMES[key], False
    if text:
        return text, True
    raise ValueError("no way to type %r in tmux" % key)


def wait_screen(g, want, timeout):
    deadline = time.time() + timeout
    got = None
    while time.time() < deadline:
        got = marked(g.screen(colours=True))
        if got == want:
            return None
        time.sleep(0.05)
    return "screen:\n%s\nwanted:\n%s" % (got, want)


def wait_read(g, recording, count, timeout):
    """Waits until the game has read `count` keys, as its recording says: a
    key still on its way can leave a screen that already looks like the end,
    and then it lands after the check (and Ctrl+C with it)."""
    path = os.path.join(g.dir, recording)
    deadline = time.time() + timeout
    read = 0
    while time.time() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                read = sum(1 for line in f if line.split(" ", 2)[1:2] in (["press"], ["repeat"], ["glyph"]))
        except OSError:
            pass
        if read >= count:
            return None
        time.sleep(0.02)
    return "the game read %d of the %d keys typed" % (read, count)


def wait_blocked(g, timeout):
    """Waits until the game blocks for input: a screen can stand still while
    the game sleeps, and a key typed then is not for the wait that follows.
    The game is blocked when it sits in poll() with no time limit."""
    deadline = time.time() + timeout
    pid = g.pid()
    while time.time() < deadline:
        try:
            with open("/proc/%d/syscall" % pid) as f:
                call = f.read().split()
        except (OSError, TypeError):
            return None  # no way to tell: the screen has to do
        if call[:1] == ["7"] and int(call[3], 16) & 0xffffffff == 0xffffffff:
            return None
        time.sleep(0.02)
    return "the game never blocked for input"


def play_all(case, sessions, play):
    """Plays each session (play returns None or what went wrong), a few at a
    time, and fails `case` with everything that went wrong."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        problems = [p for p in pool.map(play, sessions) if p]
    case.assertEqual(problems, [], "\n\n".join(problems))
