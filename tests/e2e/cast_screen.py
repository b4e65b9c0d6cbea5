"""Plays an asciicast (v2) with `asciinema cat` into pyte's terminal model, at
the size its header gives, and prints the screen it ends on as the headless
replay prints one: rows without their trailing blanks, the empty rows at the
end left out. Usage: cast_screen.py FILE.cast

Run by a Python that has pyte (Debian's python3-pyte)."""

import json
import os
import pty
import sys
import tty

import pyte


def cat(path):
    """What `asciinema cat` writes, from a terminal of its own (it wants
    one), raw so that nothing is added to the bytes."""
    pid, fd = pty.fork()
    if pid == 0:
        tty.setraw(0)
        os.execvp("asciinema", ["asciinema", "cat", path])
    out = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the other side has closed
            break
        if not chunk:
            break
        out += chunk
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("asciinema cat failed: %r" % out[-2000:])
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        header = json.loads(f.readline())
        for line in f:
            if json.loads(line)[1] not in ("o", "r"):
                sys.exit("unknown event %r" % line)
    if header.get("version") != 2:
        sys.exit("not an asciicast v2: %r" % header)
    screen = pyte.Screen(header["width"], header["height"])
    pyte.ByteStream(screen).feed(cat(sys.argv[1]))
    # Not screen.display: pyte 0.8 fails on the empty cell after a wide glyph.
    rows = ["".join(screen.buffer[y][x].data for x in range(screen.columns)).rstrip(" ")
            for y in range(screen.lines)]
    while rows and rows[-1] == "":
        rows.pop()
    sys.stdout.write("".join(r + "\n" for r in rows))


if __name__ == "__main__":
    main()
