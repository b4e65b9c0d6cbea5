#!/usr/bin/env python3
"""Rewrites the expected ends (NAME.out) of the editions' own recordings,
tests/sessions/zh-TW/*.rec and tests/sessions/en/*.rec, after an intended
change of their texts, as `mzq --lang LANG --replay NAME.rec --headless
--colors` prints them.

Usage: python3 tests/editions/regenerate.py build/mzq
Review the changes with `git diff tests/sessions` before committing them."""
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po"))
import compile as po  # noqa: E402


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    binary = os.path.abspath(sys.argv[1])
    sessions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sessions")
    failed = False
    table = po.languages(os.path.join(sessions, "..", "..", "po", "languages.tsv"))
    for lang in (r["code"] for r in po.catalogued(table)):
        for rec in sorted(glob.glob(os.path.join(sessions, lang, "*.rec"))):
            name = "%s/%s" % (lang, os.path.basename(rec)[:-4])
            run = subprocess.run([binary, "--lang", lang, "--replay", rec, "--headless", "--colors"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print("%s: status %d: %s" % (name, run.returncode, run.stderr.strip()))
                failed = True
                continue
            out = rec[:-4] + ".out"
            old = open(out, encoding="utf-8").read() if os.path.exists(out) else None
            if old != run.stdout:
                with open(out, "w", encoding="utf-8") as f:
                    f.write(run.stdout)
                print("%s: %s" % (name, "written" if old is None else "changed"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
