#!/usr/bin/env python3
"""What the translations must keep of the Simplified text: zh-TW.po is what
po/make-zh-TW.py makes of the template (so no hand edit is lost on the next
run), every number of a text survives in each edition (the password's digits,
level 8's answers, the steps, the prices), a story's pauses stay where they
were, and level 8's questions name the answer cells as they are drawn.

usage: test_translations.py SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[1]), "po"))
import compile as po  # noqa: E402

SOURCE = os.path.abspath(sys.argv[1])
PO = os.path.join(SOURCE, "po")
EDITIONS = ("zh-TW", "en")
NUMBER = re.compile(r"\d+(?:\.\d+)?")


def catalogue(lang):
    return po.translations(os.path.join(PO, lang + ".po"))


class Translations(unittest.TestCase):
    def test_zh_tw_is_what_the_script_makes(self):
        with tempfile.TemporaryDirectory() as tmp:
            made = os.path.join(tmp, "zh-TW.po")
            p = subprocess.run([sys.executable, os.path.join(PO, "make-zh-TW.py"), made],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(made, encoding="utf-8") as f, \
                    open(os.path.join(PO, "zh-TW.po"), encoding="utf-8") as g:
                self.assertEqual(f.read(), g.read(),
                                 "po/zh-TW.po is not the script's output: mend po/zh-TW.mends "
                                 "and run po/make-zh-TW.py")

    def test_numbers_and_pauses_survive(self):
        for lang in EDITIONS:
            for (ctx, msgid), text in catalogue(lang).items():
                if ctx == "glyph":
                    continue
                with self.subTest(lang=lang, text=msgid[:30]):
                    self.assertLessEqual(set(NUMBER.findall(msgid)), set(NUMBER.findall(text)),
                                         text)
                    self.assertEqual(msgid.count("*"), text.count("*"), text)

    def test_level8_questions_name_the_answer_cells(self):
        for lang in EDITIONS:
            texts = catalogue(lang)
            up, down = texts[("glyph", "上")], texts[("glyph", "下")]
            questions = [k for k in texts if k[0] is None and "上:" in k[1] and "下:" in k[1]]
            self.assertEqual(len(questions), 5)
            for key in questions:
                with self.subTest(lang=lang, question=key[1]):
                    answers = re.findall(r"(\S+):\s*([\d.]+)", texts[key])
                    self.assertEqual([a for a, _ in answers], [up, down])
                    # The answers themselves, in the same places.
                    self.assertEqual([n for _, n in answers],
                                     re.findall(r"[上下]:\s*([\d.]+)", key[1]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
