"""Drives the real game binary in kitty on a virtual X display, for the end-to-end
tests that need real held keys (the kitty keyboard protocol): xdotool presses
and releases keys, kitty's remote control reads the screen.

After the game ends the pane runs `cat -v`, so a test can type a key and see
whether the terminal was given back without the keyboard protocol pushed.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

import tmux_game


def missing():
    """The programs these tests need that are not on PATH (./run-tests installs them)."""
    return [p for p in ("kitty", "Xvfb", "xdotool") if shutil.which(p) is None]


class KittyGame:
    def __init__(self, args=(), env=None):
        self.dir = tempfile.mkdtemp(prefix="mzq-kitty-")
        self.sock = os.path.join(self.dir, "kitty.sock")
        self.display = self._start_x()
        base = dict(os.environ)
        base.update({"DISPLAY": self.display, "LIBGL_ALWAYS_SOFTWARE": "1",
                     "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        base.pop("TMUX", None)
        base.update(env or {})
        self.env = base
        self.kitty = subprocess.Popen(
            ["kitty", "-o", "allow_remote_control=yes", "--listen-on", "unix:" + self.sock,
             "-o", "font_size=9", "-o", "remember_window_size=no",
             "-o", "initial_window_width=110c", "-o", "initial_window_height=42c",
             "--directory", self.dir, "sh", "-c", tmux_game.wrapper(args, "cat -v")],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = self._find_window()

    def _start_x(self):
        # Xvfb picks a free display itself and says which on the pipe.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("no X display could be started")
        return ":" + number

    def _xdotool(self, *args):
        # A key that did not go out (or a modifier left down) would only show
        # later as a wrong screen: say so here.
        done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("xdotool %s failed (%d): %s"
                                 % (" ".join(args), done.returncode, done.stderr.strip()))
        return done.stdout

    def _find_window(self):
        # A window found may not be shown yet: focusing it before it is mapped
        # fails (BadMatch), and the keys would then go wherever the pointer is.
        # kitty renders in software here: on a loaded machine its window may
        # take many seconds to come.
        error = ""
        deadline = time.time() + 60
        while time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--class", "kitty"], env=self.env,
                                 capture_output=True, text=True).stdout.split()  # exits 1 while none
            if out:
                focus = subprocess.run(["xdotool", "windowfocus", "--sync", out[0]], env=self.env,
                                       capture_output=True, text=True, timeout=30)
                if focus.returncode == 0:
                    return out[0]
                error = focus.stderr.strip()
            time.sleep(0.1)
        raise RuntimeError("kitty did not open a window it could focus " + error)

    def screen(self):
        """The screen's text, asked of kitty over its remote-control socket
        directly: a few milliseconds, fast enough to see single 50 ms frames."""
        request = {"cmd": "get-text", "version": [0, 26, 0], "no_response": False,
                   "payload": {"match": None, "extent": "screen", "ansi": False}}
        message = b"\x1bP@kitty-cmd" + json.dumps(request).encode() + b"\x1b\\"
        for _ in range(20):
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(5)
                    s.connect(self.sock)
                    s.sendall(message)
                    reply = b""
                    while not reply.endswith(b"\x1b\\"):
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        reply += chunk
                body = json.loads(reply[len(b"\x1bP@kitty-cmd"):-2])
                if body.get("ok"):
                    return body.get("data", "")
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        return ""

    def wait_for(self, text, timeout=15.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            s = self.screen()
            if text in s:
                return s
            time.sleep(0.1)
        raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, self.screen()))

    def keydown(self, *keys):
        self._xdotool("keydown", *keys)

    def keyup(self, *keys):
        self._xdotool("keyup", *keys)

    def key(self, *keys):
        for k in keys:
            self._xdotool("key", k)
            time.sleep(0.05)

    def type(self, text):
        self._xdotool("type", text)
        self.key("Return")

    def status(self, timeout=10.0):
        return tmux_game.wait_status(self.dir, timeout, self.screen)

    def stty_same(self):
        return tmux_game.stty_change(self.dir) == ""

    def close(self):
        self.kitty.terminate()
        self.xvfb.terminate()  # not kill: Xvfb removes its lock files
        self.kitty.wait()
        self.xvfb.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
