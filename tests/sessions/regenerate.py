"""Rewrites the expected output (NAME.out) of every recording (NAME.rec) here
after an intended change: the final screen with its colours, the save code and
the save file, as `mzq --replay NAME.rec --headless --colors` prints them.

Usage: python3 tests/sessions/regenerate.py build/mzq
Review the changes with `git diff tests/sessions` before committing them.
"""

import glob
import os
import subprocess
import sys


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    binary = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    failed = False
    for rec in sorted(glob.glob(os.path.join(here, "*.rec"))):
        run = subprocess.run([binary, "--replay", rec, "--headless", "--colors"],
                             capture_output=True, text=True)
        name = os.path.basename(rec)[:-4]
        if run.returncode != 0:
            print("%s: status %d: %s" % (name, run.returncode, run.stderr.strip()))
            failed = True
            continue
        out = rec[:-4] + ".out"
        old = open(out).read() if os.path.exists(out) else None
        if old != run.stdout:
            with open(out, "w") as f:
                f.write(run.stdout)
            print("%s: %s" % (name, "written" if old is None else "changed"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
