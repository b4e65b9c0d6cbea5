#!/usr/bin/env python3
"""The events each recorded session tells, in each edition.

Every session under tests/sessions replays with --events to the same lines
in zh-CN, zh-TW and en (the language changes no event, nor any time); each
level's session enters its level and ends it once, as the table below says,
and --splits tells the same ends as a table.

usage: test_events.py GAME SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GAME, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "po"))
import compile as po  # noqa: E402
SESSIONS = os.path.join(SOURCE, "tests", "sessions")
EDITIONS = tuple(r["code"] for r in po.catalogued(po.languages(os.path.join(SOURCE, "po", "languages.tsv"))))

# Each session: the levels it plays, each (level, difficulty, how it ends).
LEVELS = {
    "boss-overflow": [(7, "normal", "clear")],
    "consoles": [],
    "control-box": [],
    "level1-chase-fail": [(1, "normal", "lost")],
    "level1-easy-pity": [(1, "easy", "clear")],
    "level1-kick-save": [(1, "normal", "clear")],
    "level2-door-fail": [(2, "normal", "lost")],
    "level2-hard-kill": [(2, "hard", "clear")],
    "level2-hole": [(2, "normal", "clear")],
    "level3-clock-repeated": [(3, "easy", "clear")],
    "level3-easy": [(3, "easy", "clear")],
    "level3-wrong-password": [(3, "easy", "lost")],
    "level4-kill": [(4, "normal", "clear")],
    "level4-steps-fail": [(4, "normal", "lost")],
    "level5-caught-fail": [(5, "easy", "lost")],
    "level5-flashlight": [(5, "normal", "clear")],
    "level6-hidden-step": [(6, "normal", "clear")],
    # Level 6's spikes send the player back to the start: only Ctrl+Z ends it.
    "level6-spike-fail": [(6, "easy", "quit")],
    "level7-spike-fail": [(7, "normal", "lost")],
    "level8-crash-held": [(8, "normal", "lost")],
    "level8-crash-legacy": [(8, "normal", "lost")],
    "level8-format1": [(8, "normal", "clear")],
    "level8-success": [(8, "normal", "clear")],
    "level8-wrong": [(8, "normal", "lost")],
}

LINE = re.compile(r"^(0|[1-9][0-9]*) ([a-z]+)((?: [a-z]+=[A-Za-z0-9_-]+)*)$")
LEVEL_FIELDS = re.compile(r"^ chapter=(1|2) level=([1-8]) difficulty=(easy|normal|hard)$")


def names():
    return sorted(f[:-4] for f in os.listdir(SESSIONS) if f.endswith(".rec"))


def ends(lines, test):
    """The levels the lines play, each (level, difficulty, end), checked on
    the way: each line well formed, times never back, each enter ended once
    before anything else is entered, clear and fail naming the level entered,
    end the last line."""
    out, entered, last = [], None, 0
    for i, line in enumerate(lines):
        m = LINE.match(line)
        test.assertIsNotNone(m, line)
        ms, name, fields = int(m.group(1)), m.group(2), m.group(3)
        test.assertGreaterEqual(ms, last, line)
        last = ms
        if name == "end":
            test.assertEqual(i, len(lines) - 1, "end is the last line")
            test.assertIsNone(entered, "a level left open at the end")
        if name in ("clear", "fail"):
            test.assertIsNotNone(entered, line)
            f = dict(kv.split("=") for kv in fields.split())
            test.assertEqual(" chapter=%s level=%s difficulty=%s" % (f["chapter"], f["level"], f["difficulty"]),
                             entered[1], line)
            test.assertEqual(int(f["ms"]), ms - entered[0], line)
            how = "clear" if name == "clear" else f["how"]
            test.assertIn(how, ("clear", "lost", "quit"))
            out.append((int(f["level"]), f["difficulty"], how))
            entered = None
            continue
        if name == "ride":
            test.assertIsNotNone(entered, line)
            test.assertIn(" level=8 ", entered[1] + " ", line)
            continue
        test.assertIsNone(entered, "%s while a level is open" % line)
        if name == "enter":
            lm = LEVEL_FIELDS.match(fields)
            test.assertIsNotNone(lm, line)
            test.assertEqual(lm.group(1), "2" if lm.group(2) == "8" else "1", line)
            entered = (ms, fields)
        else:
            test.assertIn(name, ("login", "hub", "chapter", "shop", "achievements", "control",
                                 "command", "notice", "save", "end"), line)
    return out


class Events(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.symlink(os.path.join(SOURCE, "strings"), os.path.join(self.tmp.name, "strings"))

    def tearDown(self):
        self.tmp.cleanup()

    def run_game(self, *args):
        p = subprocess.run([GAME] + list(args), cwd=self.tmp.name, capture_output=True, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return p.stdout.decode("ascii")

    def test_every_session_tells_its_levels_alike_in_each_edition(self):
        self.assertEqual(sorted(LEVELS), names(), "each session in the table")
        for name in names():
            rec = os.path.join(SESSIONS, name + ".rec")
            told = {}
            for lang in EDITIONS:
                with self.subTest(session=name, lang=lang):
                    told[lang] = self.run_game("--lang", lang, "--replay", rec, "--events").splitlines()
                    self.assertEqual(ends(told[lang], self), LEVELS[name])
                    self.assertEqual(told[lang][-1].split()[1], "end")
                    self.assertEqual(told[lang], told[EDITIONS[0]])
            with self.subTest(session=name, splits=True):
                rows = self.run_game("--replay", rec, "--splits").splitlines()
                self.assertEqual(rows[0].split(), ["level", "difficulty", "result", "time"])
                ms = [int(re.search(r" ms=(\d+)", l).group(1)) for l in told[EDITIONS[0]]
                      if re.match(r"\d+ (clear|fail) ", l)]
                self.assertEqual([r.split() for r in rows[1:]],
                                 [[str(lv), d, how, "%d.%03d" % (t // 1000, t % 1000)]
                                  for (lv, d, how), t in zip(LEVELS[name], ms)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
