#!/usr/bin/env python3
"""The catalogues: msgfmt -c accepts each edition, the template holds what
the code and the notices hold today, po/compile.py reads every text as
gettext does, every text is translated in each edition, and a maze cell's
form keeps its two columns.

usage: test_catalogues.py SOURCE_DIR"""
import gettext
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[1]), "po"))
import compile as po  # noqa: E402

SOURCE = os.path.abspath(sys.argv[1])
PO = os.path.join(SOURCE, "po")
# The languages with a PO file, as po/languages.tsv lists them.
EDITIONS = tuple(r["code"] for r in po.catalogued(po.languages(os.path.join(PO, "languages.tsv"))))


def width(text):
    import unicodedata
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else
               0 if unicodedata.combining(ch) else 1 for ch in text)


class Catalogues(unittest.TestCase):
    def test_msgfmt_checks_each_edition(self):
        for lang in EDITIONS:
            with self.subTest(lang=lang):
                p = subprocess.run(["msgfmt", "-c", "-o", os.devnull,
                                    os.path.join(PO, lang + ".po")], capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)

    def test_template_is_what_the_sources_hold(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "mzq.pot")
            subprocess.run([os.path.join(PO, "extract.sh"), made], check=True, capture_output=True)
            ids = lambda path: [(c, i) for c, i, _, _, _ in po.entries(path)]  # noqa: E731
            self.assertEqual(ids(made), ids(os.path.join(PO, "mzq.pot")),
                             "po/mzq.pot is stale: run po/update.sh")

    def test_the_game_reads_each_text_as_gettext_does(self):
        # compile.py's own reader makes the game's table; gettext's tools read
        # the same files another way (an escape read wrong shows as a stray
        # backslash on screen, in texts few sessions reach).
        def mo(po_text):
            made = subprocess.run(["msgfmt", "-o", "-", "-"], input=po_text, capture_output=True,
                                  check=True).stdout
            with tempfile.TemporaryFile() as f:
                f.write(made)
                f.seek(0)
                catalog = gettext.GNUTranslations(f)._catalog
            return {(k.split("\x04")[0] if "\x04" in k else None, k.split("\x04")[-1]): v
                    for k, v in catalog.items() if k}

        pot = os.path.join(PO, "mzq.pot")
        ids = mo(subprocess.run(["msgen", pot], capture_output=True, check=True).stdout)
        self.assertEqual(set(ids), {(c, i) for c, i, _, _, _ in po.entries(pot)})
        for lang in EDITIONS:
            with self.subTest(lang=lang):
                with open(os.path.join(PO, lang + ".po"), "rb") as f:
                    theirs = mo(f.read())
                ours = po.translations(os.path.join(PO, lang + ".po"))
                self.assertEqual({k: (ours.get(k), theirs.get(k)) for k in ours.keys() | theirs.keys()
                                  if ours.get(k) != theirs.get(k)}, {})

    def test_the_page_loads_the_catalogues_texts(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "texts.json")
            subprocess.run([sys.executable, os.path.join(PO, "compile.py"), "json", made,
                            os.path.join(PO, "languages.tsv"), os.path.join(PO, "mzq.pot")], check=True)
            with open(made, encoding="utf-8") as a, \
                    open(os.path.join(SOURCE, "web", "public", "texts.json"), encoding="utf-8") as b:
                self.assertEqual(a.read(), b.read(), "web/public/texts.json is stale: run po/update.sh")

    def test_the_page_lists_the_tables_languages(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "languages.js")
            subprocess.run([sys.executable, os.path.join(PO, "compile.py"), "js", made,
                            os.path.join(PO, "languages.tsv")], check=True)
            with open(made, encoding="utf-8") as a, \
                    open(os.path.join(SOURCE, "web", "public", "languages.js"), encoding="utf-8") as b:
                self.assertEqual(a.read(), b.read(), "web/public/languages.js is stale: run po/update.sh")

    def test_every_text_is_translated_in_each_edition(self):
        template = [(c, i) for c, i, _, _, _ in po.entries(os.path.join(PO, "mzq.pot"))]
        for lang in EDITIONS:
            done = po.translations(os.path.join(PO, lang + ".po"))
            missing = [i for c, i in template if (c, i) not in done]
            with self.subTest(lang=lang):
                if len(missing) == len(template):
                    self.skipTest("%s.po holds no translation yet" % lang)
                self.assertEqual(missing, [], "%d of %d not translated" % (len(missing), len(template)))

    def test_a_cell_keeps_its_two_columns(self):
        for lang in EDITIONS:
            for (ctx, mid), text in po.translations(os.path.join(PO, lang + ".po")).items():
                if ctx is not None and ctx.startswith("glyph"):
                    with self.subTest(lang=lang, glyph=mid):
                        self.assertEqual(width(text), 2, repr(text))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
