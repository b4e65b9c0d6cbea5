"""The texts the benches wait for, in the edition they play (--lang): the
editions' own catalogues (po/), as the build compiles them into the game.
zh-CN shows each text as its msgid."""

import os
import re
import sys

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(REPO, "po"))
import compile as po  # noqa: E402

# The editions a player can choose, from the game's table of languages.
ROWS = {r["code"]: r for r in po.languages(os.path.join(REPO, "po", "languages.tsv"))
        if r["texts"] != "pseudo"}
LANGS = tuple(ROWS)


class Edition:
    def __init__(self, lang=LANGS[0]):
        if lang not in LANGS:
            raise ValueError("no edition %r (%s)" % (lang, ", ".join(LANGS)))
        self.lang = lang
        row = ROWS[lang]
        self.blanks = row["blanks"]
        self.texts = {} if row["texts"] == "source" else po.translations(row["texts"])

    def args(self):
        """The game's arguments that start it in this edition."""
        return ["--lang", self.lang]

    def __call__(self, msgid, ctx=None):
        """The text as the game shows it (an empty or fuzzy translation shows the msgid)."""
        return self.texts.get((ctx, msgid), msgid)

    def line(self, msgid, ctx=None):
        """Its first line that holds something: what a wait can find on one screen row."""
        return next((l.strip() for l in self(msgid, ctx).split("\n") if l.strip()), "")

    def head(self, msgid, chars=8):
        """The first glyphs a story types: up to its first pause (*) or line
        end (in Chinese a blank ends a line too)."""
        text = re.split(r"[\n*]" if self.blanks else r"[\n* ]", self(msgid).lstrip())[0]
        return text[:chars].strip()

    def glyph(self, msgid):
        """A cell of a maze or of level 8's pipe."""
        return self(msgid, "glyph")

    def before(self, msgid, mark="%"):
        """The part of a formatted text before its first %s or %d."""
        return self.line(msgid).split(mark)[0].strip()

    # The texts every bench meets.
    def fresh_code(self):
        """The login's fresh code, a group of the pattern."""
        return re.compile(re.escape(self("初始存档码:")) + r"(\S{5})")

    def network(self):
        return self.line("是否允许游戏访问您的网络?(0否/1是)\n")

    def hub(self):
        return self.line("冷知识:按下Ctrl+E即可进入控制台!\n")

    def command_console(self):
        return self.line("控制台(请输入指令)\n")

    def debug_mode(self, n):
        return self.line("已打开2-8的调试模式%d\n返回:Okay").replace("%d", str(n))

    def level8_in_menu(self):
        return self("第八关:计算小能手(冒险中)")

    def level8_story(self):
        return self.head("你来到了一个管道中,你试图向四周探索,却发现自己根本无法移动 "
                         "地上有一个喷气背包,你试图背上它,结果真的起飞了 你决定继续向前探索... "
                         "注意:由于喷气背包的加速度太大,起飞后你只要碰到墙就会被撞飞,按W上升")

    def mileage(self):
        """The label before level 8's mileage: "累计里程:"."""
        return self("累计里程:")

    def level8_over(self):
        """The end screens of level 8: crashed, wrong, or through."""
        return re.compile("|".join(re.escape(t) for t in (
            self("按任意键返回首页"), self.before("恭喜通关%s的全部内容!\n更多内容敬请期待!"))))


def add_argument(parser):
    parser.add_argument("--lang", choices=LANGS, default=LANGS[0],
                        help="the edition to play and wait on (default %s)" % LANGS[0])
