#!/usr/bin/env python3
"""Every recorded session under each edition.

The pseudo-locale (qps): on every screen the replay reaches (each frame of
its asciicast, drawn by pyte), no Chinese glyph but those the player typed,
and no line past the game's frame of 60 columns (from its first glyph to
its last). zh-TW and en: the session
ends on the save code it ends on in zh-CN, but for those whose keys race a
typed story or a timer (below, with why); and each edition's own recordings
(tests/sessions/zh-TW, tests/sessions/en) replay to the ends beside them
(tests/editions/regenerate.py rewrites those after a change of the texts).

usage: test_sessions.py GAME SOURCE_DIR"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import pyte
    from wcwidth import wcswidth
except ImportError:  # Debian's python3-pyte and python3-wcwidth, for the system's Python
    if sys.executable == "/usr/bin/python3":
        raise
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)

GAME, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(SOURCE, "po"))
import compile as po  # noqa: E402
SESSIONS = os.path.join(SOURCE, "tests", "sessions")
# The languages with a PO file, as po/languages.tsv lists them.
EDITIONS = tuple(r["code"] for r in po.catalogued(po.languages(os.path.join(SOURCE, "po", "languages.tsv"))))
FRAME_COLS = 60
CHINESE = re.compile("[\u2e80-\u9fff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]")

# Sessions whose keys come while a story is being typed or a timer runs: a
# longer or shorter text moves what those keys meet, so their ends differ.
# Each is (edition, session): why.
RACING = {}


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def names():
    return sorted(f[:-4] for f in os.listdir(SESSIONS) if f.endswith(".rec"))


def run(args, cwd):
    return subprocess.run([GAME] + args, cwd=cwd, capture_output=True, timeout=300)


def typed(rec_text):
    """The glyphs the player typed (glyph entries' texts)."""
    out = set()
    for m in re.finditer(r'^\d+ (?:press|repeat|glyph) \S+ "((?:[^"\\]|\\.)*)"', rec_text, re.M):
        out.update(m.group(1))
    return out


def save_code(output):
    m = re.search(r"^save code: (\S+)$", output, re.M)
    return m.group(1) if m else None


class Editions(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        os.symlink(os.path.join(SOURCE, "strings"), os.path.join(self.tmp.name, "strings"))

    def tearDown(self):
        self.tmp.cleanup()

    def screen_faults(self, lang, chinese_too):
        """Each session's screens under `lang`: the rows with Chinese the
        player did not type (when `chinese_too`) or wider than the frame."""
        for name in names():
            with self.subTest(lang=lang, session=name):
                rec = os.path.join(SESSIONS, name + ".rec")
                allowed = typed(read(rec))
                p = run(["--lang", lang, "--replay", rec, "--cast", "-"], self.tmp.name)
                # 3: a key meets a longer story than it was typed for, and the
                # recording ends while the game is busy; the screens up to there count.
                self.assertIn(p.returncode, (0, 3), p.stderr.decode())
                lines = p.stdout.decode("utf-8").splitlines()
                head = json.loads(lines[0])
                screen = pyte.Screen(head["width"], head["height"])
                stream = pyte.Stream(screen)
                faults = []
                for line in lines[1:]:
                    t, kind, data = json.loads(line)
                    if kind == "r":
                        cols, rows = map(int, data.split("x"))
                        screen.resize(rows, cols)
                        continue
                    stream.feed(data)
                    for row, text in enumerate(screen.display):
                        left = [ch for ch in CHINESE.findall(text) if ch not in allowed]
                        # From the first glyph to the last: a box centred in a
                        # wide window, or a signature moved right, is no longer.
                        width = wcswidth(text.strip())
                        if (chinese_too and left) or width > FRAME_COLS:
                            faults.append("at %.3fs row %d (%d columns): %s" %
                                          (t, row, width, text.strip()))
                    if len(faults) > 5:
                        break
                self.assertEqual(faults, [])

    def test_pseudo_locale_leaves_no_text_out_and_fits_the_frame(self):
        self.screen_faults("qps", True)

    def test_english_fits_the_frame(self):
        if not any(c != "glyph" for c, _ in po.translations(os.path.join(SOURCE, "po", "en.po"))):
            self.skipTest("en.po holds no translation yet")
        self.screen_faults("en", False)

    def test_every_edition_ends_on_the_same_save_code(self):
        for lang in EDITIONS:
            for name in names():
                if (lang, name) in RACING:
                    continue
                with self.subTest(lang=lang, session=name):
                    rec = os.path.join(SESSIONS, name + ".rec")
                    expected = save_code(read(rec[:-4] + ".out"))
                    p = run(["--lang", lang, "--replay", rec, "--headless"], self.tmp.name)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                    self.assertEqual(save_code(p.stdout.decode()), expected)


    def test_each_edition_replays_its_own_recordings_to_their_ends(self):
        found = 0
        for lang in EDITIONS:
            for rec in sorted(glob.glob(os.path.join(SESSIONS, lang, "*.rec"))):
                found += 1
                with self.subTest(lang=lang, session=os.path.basename(rec)):
                    p = run(["--lang", lang, "--replay", rec, "--headless", "--colors"], self.tmp.name)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                    self.assertEqual(p.stdout.decode(), read(rec[:-4] + ".out"))
        if not found:
            self.skipTest("no recordings of the editions yet")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
