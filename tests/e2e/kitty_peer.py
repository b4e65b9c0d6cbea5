#!/usr/bin/env python3
"""A terminal that knows the kitty keyboard protocol in part, for end-to-end
tests: it runs a program on a pseudo-terminal of its own, inside a tmux pane
that shows what the program writes. It answers the program's keyboard-flag
queries (`CSI ? u`) and device-attribute queries itself, takes only the
granted flags of those pushed, and types the keys a test writes to a FIFO,
encoded as a terminal does under the flags in force:

    tap KEY        press and release (KEY: a letter, digit, Return, Escape,
    down KEY       Space, with ctrl+ or shift+ before it)
    up KEY
    text WORD      each character tapped
    drop-releases  from now on no release is sent (releases lost midway)

Whatever tmux sends the pane is read and dropped: keys come from the FIFO only.
Exits with the program's status (128 + the signal that ended it).

Usage: kitty_peer.py --grant FLAGS --keys FIFO -- PROGRAM [ARGS...]
"""

import argparse
import errno
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import tty

CSI = re.compile(rb"\x1b\[([\x30-\x3f]*)[\x20-\x2f]*([\x40-\x7e])")
NAMED = {"return": 13, "escape": 27, "space": 32}


class Peer:
    def __init__(self, fd, grant):
        self.fd = fd
        self.grant = grant
        self.flags = 0
        self.stack = []
        self.tail = b""
        self.releases = True

    def send(self, data):
        if data:
            os.write(self.fd, data)

    def answer(self, out):
        """Answers the queries in the program's output (split across reads too)."""
        data = self.tail + out
        pos = 0
        for m in CSI.finditer(data):
            pos = m.end()
            params, final = m.group(1), m.group(2)
            if final == b"c" and not params.startswith((b">", b"=")):
                self.send(b"\x1b[?62;22c")
            elif final == b"u" and params == b"?":
                self.send(b"\x1b[?%du" % self.flags)
            elif final == b"u" and params.startswith(b">"):
                self.stack.append(self.flags)
                self.flags = int(params[1:].split(b";")[0] or 0) & self.grant
            elif final == b"u" and params.startswith(b"<"):
                if self.stack:
                    self.flags = self.stack.pop()
            elif final == b"u" and params.startswith(b"="):
                self.flags = int(params[1:].split(b";")[0] or 0) & self.grant
        rest = data[pos:]
        at = rest.rfind(b"\x1b")
        self.tail = rest[at:][-64:] if at >= 0 else b""

    def key(self, name, event):
        """The bytes of one key event (1 press, 3 release) under the flags now."""
        parts = name.split("+")
        base = parts[-1]
        bits = (4 if "ctrl" in parts[:-1] else 0) | (1 if "shift" in parts[:-1] else 0)
        code = NAMED.get(base.lower(), ord(base.lower()[0]))
        flags = self.flags
        if event == 3 and (not self.releases or not flags & 2):
            return b""
        plain = not bits & 4 and code != 27  # flag 1 alone leaves these as they were
        if flags & 8 or (flags & 1 and not plain):
            field = ""
            if flags & 2 and event != 1:
                field = "%d:%d" % (1 + bits, event)
            elif bits:
                field = "%d" % (1 + bits)
            text = ""
            if flags & 16 and event != 3 and not bits & 4 and code not in (13, 27):
                text = ";%d" % (code - 32 if bits & 1 and 97 <= code <= 122 else code)
            seq = "%d" % code + (";" + field if field or text else "") + text
            return ("\x1b[%su" % seq).encode()
        if event == 3:
            return b""
        if bits & 4 and 97 <= code <= 122:
            return bytes([code - 96])
        if code == 13:
            return b"\r"
        ch = chr(code)
        return (ch.upper() if bits & 1 else ch).encode()

    def command(self, line):
        what, _, arg = line.strip().partition(" ")
        if what == "tap":
            self.send(self.key(arg, 1))
            self.send(self.key(arg, 3))
        elif what == "down":
            self.send(self.key(arg, 1))
        elif what == "up":
            self.send(self.key(arg, 3))
        elif what == "text":
            for ch in arg:
                name = "shift+" + ch.lower() if ch.isupper() else ch
                self.send(self.key(name, 1) + self.key(name, 3))
        elif what == "drop-releases":
            self.releases = False


def window_size(fd):
    try:
        return fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8)
    except OSError:
        return struct.pack("HHHH", 30, 100, 0, 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--grant", type=int, required=True)
    ap.add_argument("--keys", required=True)
    ap.add_argument("program", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program

    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, window_size(0))
    signal.signal(signal.SIGWINCH, lambda *_: fcntl.ioctl(fd, termios.TIOCSWINSZ, window_size(0)))
    saved = termios.tcgetattr(0) if os.isatty(0) else None
    if saved:
        tty.setraw(0)
    keys = os.open(args.keys, os.O_RDWR | os.O_NONBLOCK)
    peer = Peer(fd, args.grant)
    pending = b""
    try:
        while True:
            try:
                ready, _, _ = select.select([fd, keys, 0], [], [])
            except InterruptedError:
                continue
            if fd in ready:
                try:
                    out = os.read(fd, 65536)
                except OSError as e:
                    if e.errno != errno.EIO:
                        raise
                    out = b""
                if not out:
                    break  # the program has gone
                peer.answer(out)
                os.write(1, out)
            if keys in ready:
                pending += os.read(keys, 4096)
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    peer.command(line.decode())
            if 0 in ready:
                os.read(0, 4096)
    finally:
        if saved:
            termios.tcsetattr(0, termios.TCSADRAIN, saved)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main()
