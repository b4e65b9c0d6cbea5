#!/usr/bin/env python3
"""Every C++ file of the tree is as clang-format leaves it (the repository's
.clang-format), as web.format holds the JavaScript to prettier's.

Usage: check_format.py SOURCE_ROOT [CLANG_FORMAT]
Exit status 0 when all is formatted, 1 with clang-format's findings.
"""
import pathlib
import subprocess
import sys

FOLDERS = ("console", "platform", "state", "levels", "hub", "data", "tests", "bench")


def main():
    root = pathlib.Path(sys.argv[1])
    tool = sys.argv[2] if len(sys.argv) > 2 else "clang-format"
    files = sorted(str(p) for d in FOLDERS for p in (root / d).rglob("*")
                   if p.suffix in (".cpp", ".h") and p.is_file())
    if not files:
        print("check_format: no C++ files under %s" % root, file=sys.stderr)
        return 1
    run = subprocess.run([tool, "--dry-run", "--Werror", *files], cwd=root,
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.stdout.write(run.stderr)
        print("check_format: run clang-format -i on the files above", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
