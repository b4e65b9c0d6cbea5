#!/usr/bin/env python3
"""What the translations must keep of the Simplified text: zh-TW.po is what
po/make-zh-TW.py makes of the template (so no hand edit is lost on the next
run), every number of a text survives in each edition (the password's digits,
level 8's answers, the steps, the prices), a story's pauses stay where they
were, level 8's questions name the answer cells as they are drawn, and
every riddle of levels 2 to 8 still holds its answer in each edition's words.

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
# The languages with a PO file, as po/languages.tsv lists them.
EDITIONS = tuple(r["code"] for r in po.catalogued(po.languages(os.path.join(PO, "languages.tsv"))))
NUMBER = re.compile(r"\d+(?:\.\d+)?")

# What OpenCC leaves that a reader from Taiwan would not write, with the word
# Taiwan uses (po/make-zh-TW.py mends them).
NOT_TAIWAN = {
    "檢視": "查看",
    "暫未解鎖": "尚未解鎖",
    "噴氣背包": "噴射背包",
    "托馬斯": "湯瑪士(迴旋)",
    "湯瑪斯迴旋": "湯瑪士迴旋",
    "手欠": "手賤",
}
# A full-width letter or digit: the notices' files need Ｄ Ｅ Ｌ written so,
# a translation does not.
FULL_WIDTH = re.compile("[\uff10-\uff19\uff21-\uff3a\uff41-\uff5a]")

# The riddles of levels 2 to 8 (and the menus' key of a level), each by the
# texts that hold a part of its answer and the words that carry that part in
# each edition (any case). Many parts are Chinese glyphs (七 is the 7 of a
# password): a translation must say them in its own words, as a player who
# reads only it has nothing else.
RIDDLES = {
    "the chapter menus: a level's key is its number plus 3 (level 7: 0), level 8's minus 4": [
        ("如果想游玩关卡,请按下关卡编号+3对应的数字按键\n小贴士:单击按键B即可返回首页!\n\n",
         {"zh-CN": ["编号+3"], "zh-TW": ["編號+3"], "en": ["number plus 3", "level 7: press 0"]}),
        ("如果想游玩关卡,请按下关卡编号-4对应的数字按键\n小贴士:单击按键B即可返回首页!\n\n",
         {"zh-CN": ["编号-4"], "zh-TW": ["編號-4"], "en": ["number minus 4"]}),
    ],
    "level 2, rule 2: a Minecraft command (/tp, or /kill on hard)": [
        ("任务2:不要向右走!(提示:和MC指令有关)",
         {"zh-CN": ["MC指令"], "zh-TW": ["MC指令"], "en": ["Minecraft command"]}),
    ],
    "level 3, easy and normal: the password 137, a 3-digit code": [
        ("密码游戏,都玩过吧? 特别是那种靠推理获取信息的游戏? 你钻过那个洞后,眼前豁然开朗,"
         "眼前有一扇巨大的密码门 上面显示:请输入3位密码 继续探索这里,试着找找关于密码的线索吧!",
         {"zh-CN": ["3位密码"], "zh-TW": ["3位密碼"], "en": ["3-digit password"]}),
        ("你在起点处发现一张纸条:你只有1次机会输入密码",
         {"zh-CN": ["1次"], "zh-TW": ["1次"], "en": ["1 try"]}),
        ("你在地上发现了三朵小花,十分漂亮",
         {"zh-CN": ["三朵"], "zh-TW": ["三朵"], "en": ["three"]}),
        ("你发现了一颗糖果,你觉得应该挺好吃的, 你把糖果放进嘴里,甜滋滋的,你高兴极了, "
         "唱着《七里香》继续前进",
         {"zh-CN": ["七"], "zh-TW": ["七"], "en": ["seven"]}),
    ],
    "level 3, hard: 1 on top, the presses of D, the flowers last": [
        ("你在地上发现了%d朵小花,十分漂亮,小花旁边放着一张纸条:一人站杆顶",
         {"zh-CN": ["%d朵", "一人站杆顶"], "zh-TW": ["%d朵", "一人站桿頂"],
          "en": ["%d of them", "one stands on top", "flowers come last"]}),
    ],
    "level 4, easy: the keys 1, 1, 3; normal: the true sum 2": [
        ("电视里正在播放一段知名哲学家嘟哥的名言:一加一等于三\n(提示:得数是一条关键线索)",
         {"zh-CN": ["一加一等于三", "得数"], "zh-TW": ["一加一等於三", "得數"],
          "en": ["one plus one is three", "the sum"]}),
        ("你发现了一台电视,按E键和电视交互",
         {"zh-CN": ["按E键"], "zh-TW": ["按E鍵"], "en": ["press E"]}),
    ],
    "level 7: break rule 1 (the yellow bullet) and rule 3 (shoot the boss) with negative ammo": [
        ("规则1:不要捡黄色的子弹!\n",
         {"zh-CN": ["黄色的子弹"], "zh-TW": ["黃色的子彈"], "en": ["yellow bullet"]}),
        ("原来,黄色子弹里装的是退弹器,把你的子弹退成了负数(提示:按Ctrl+Z可以重开)\n",
         {"zh-CN": ["黄色子弹", "负数", "Ctrl+Z"], "zh-TW": ["黃色子彈", "負數", "Ctrl+Z"],
          "en": ["yellow bullet", "past zero", "Ctrl+Z"]}),
        ("规则3:不要攻击boss!\n",
         {"zh-CN": ["攻击boss"], "zh-TW": ["攻擊boss"], "en": ["attack the boss"]}),
    ],
    "level 8: rise with W": [
        ("按W上升 碰到墙壁就会G", {"zh-CN": ["按W上升"], "zh-TW": ["按W上升"], "en": ["W to rise"]}),
    ],
}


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

    def test_zh_tw_reads_as_taiwan_reads(self):
        for msgid, text in ((k[1], t) for k, t in catalogue("zh-TW").items()):
            for word, taiwan in NOT_TAIWAN.items():
                with self.subTest(text=msgid[:30], word=word):
                    self.assertNotIn(word, text, "Taiwan says " + taiwan)

    def test_no_full_width_letters_in_a_translation(self):
        for lang in EDITIONS:
            for (_, msgid), text in catalogue(lang).items():
                with self.subTest(lang=lang, text=msgid[:30]):
                    self.assertEqual(FULL_WIDTH.findall(text), [], text)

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

    def test_each_riddle_keeps_its_answer_in_each_edition(self):
        texts = {lang: catalogue(lang) for lang in EDITIONS}
        for riddle, parts in RIDDLES.items():
            for msgid, words in parts:
                for lang, wanted in words.items():
                    text = msgid if lang == "zh-CN" else texts[lang][(None, msgid)]
                    for word in wanted:
                        with self.subTest(riddle=riddle, lang=lang, word=word):
                            self.assertIn(word.casefold(), text.casefold())

    def test_level2_phantom_block_is_not_drawn_as_a_wall(self):
        # 樯 beside 墙: one stroke group apart, the only hint that it lets you through.
        for lang in EDITIONS:
            texts = catalogue(lang)
            with self.subTest(lang=lang):
                self.assertNotEqual(texts[("glyph", "樯")], texts[("glyph", "墙")])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
