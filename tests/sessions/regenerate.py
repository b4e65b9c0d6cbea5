"""Rewrites the expected output (NAME.out) of every recording (NAME.rec) here
after an intended change: the final screen with its colours, the save code and
the save file, as `mzq --replay NAME.rec --headless --colors` prints them.

After a version bump, the recordings' `game` lines name the old version, which
the replay refuses: each is rewritten to the binary's version first (nothing
else of the file changes), and its screen is checked to be the old one with
the old version's text replaced by the new. A session whose screen changed
beyond that is told "changed", as after any other change.

Usage: python3 tests/sessions/regenerate.py build/mzq [FOLDER]
Review the changes with `git diff tests/sessions` before committing them.
"""

import glob
import os
import re
import subprocess
import sys

GAME_LINE = re.compile(rb"^game (.*)$", re.M)


def version(binary):
    out = subprocess.run([binary, "--version"], capture_output=True, text=True, check=True)
    return out.stdout.split()[1]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    binary = os.path.abspath(sys.argv[1])
    here = sys.argv[2] if len(sys.argv) == 3 else os.path.dirname(os.path.abspath(__file__))
    now = version(binary)
    failed = False
    for rec in sorted(glob.glob(os.path.join(here, "*.rec"))):
        name = os.path.basename(rec)[:-4]
        out = rec[:-4] + ".out"
        old = open(out, encoding="utf-8").read() if os.path.exists(out) else None
        with open(rec, "rb") as f:
            recorded = f.read()
        m = GAME_LINE.search(recorded)
        was = m.group(1).decode("utf-8", "replace").rstrip("\r") if m else now
        if was != now:
            start, end = m.span(1)
            if recorded[end - 1:end] == b"\r":
                end -= 1
            with open(rec, "wb") as f:
                f.write(recorded[:start] + now.encode() + recorded[end:])
        run = subprocess.run([binary, "--replay", rec, "--headless", "--colors"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print("%s: status %d: %s" % (name, run.returncode, run.stderr.strip()))
            failed = True
            continue
        if old != run.stdout:
            with open(out, "w", encoding="utf-8") as f:
                f.write(run.stdout)
        if old is None:
            print("%s: written" % name)
        elif was != now and old.replace(was, now) == run.stdout:
            print("%s: version %s -> %s, the screen as it was" % (name, was, now))
        elif old != run.stdout:
            print("%s: changed" % name)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
