"""The editions in a real terminal: a new player in English logs in, clears
level 1 and saves; the code then loads in Traditional Chinese. The screens
are checked against the editions' own catalogues (po/)."""

import json
import os
import re
import subprocess
import sys

import recordings
import tmux_game

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "po"))
import compile as po  # noqa: E402

# po/languages.tsv, beside this file's compile.py.
LANGUAGES = po.languages(os.path.join(os.path.dirname(po.__file__), "languages.tsv"))
# The languages a player may choose.
CHOICES = [r["code"] for r in LANGUAGES if r["texts"] != "pseudo"]
CHINESE = re.compile("[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]")


def catalogue(lang):
    path = os.path.join(tmux_game.REPO, "po", lang + ".po")
    texts = po.translations(path)
    return lambda msgid, ctx=None: texts.get((ctx, msgid), msgid)


class Editions(tmux_game.GameTestCase):
    def test_a_code_saved_in_english_loads_in_traditional_chinese(self):
        en, tw = catalogue("en"), catalogue("zh-TW")
        g = self.game(["--lang", "en", "--record", "en.rec"])
        # The recorded clear of level 1 on easy (story display off), each key
        # typed once the game waits for it: the rules are the same in English.
        s = recordings.Session(os.path.join(tmux_game.REPO, "tests", "sessions",
                                            "level1-easy-pity.rec"))
        g.wait_for(en("初始存档码:"))
        for _, _, kind, key, text in s.keys:
            if kind != "press":
                continue
            self.assertIsNone(recordings.wait_blocked(g, 30))
            name, literal = recordings.tmux_key(key, text)
            g._tmux("send-keys", "-t", "g", *(["-l", name] if literal else [name]))
        hub = g.wait_for(en("请选择想要游玩的章节:\n").rstrip("\n"), timeout=30)
        if en("请选择想要游玩的章节:\n") != "请选择想要游玩的章节:\n":  # English is there
            self.assertEqual(CHINESE.findall(hub.replace("新·咕噜迷阵记", "")), [], hub)
        self.assertIsNone(recordings.wait_blocked(g, 30))
        g.keys("0")
        g.wait_for(en("./file/userdata.txt修改已生效:"))
        self.assertIsNone(recordings.wait_blocked(g, 30))  # back on the hub: the recording is whole
        code = g.file("userdata.txt").decode()
        self.assertEqual(code, "7a000")  # as the recording saved it in Chinese

        # The recording names its language; a replay takes it, whatever the
        # machine's, unless --lang says another.
        rec = os.path.join(g.dir, "en.rec")
        self.assertIn(b"\n0 lang en\n", g.file("en.rec"))
        def replay(*args):
            p = subprocess.run([tmux_game.BINARY, "--replay", rec, *args], capture_output=True,
                               text=True, timeout=120, env=dict(os.environ, LANG="zh_TW.UTF-8"))
            return p.returncode, p.stdout
        recorded = replay("--headless")
        self.assertEqual(recorded, replay("--headless", "--lang", "en"))
        self.assertEqual(recorded[0], 0)
        self.assertIn("save code: 7a000\n", recorded[1])
        # In another language the recorded keys may meet a story still being
        # typed (status 3): what it showed up to there is enough.
        status, cast = replay("--cast", "-", "--lang", "zh-CN")
        self.assertIn(status, (0, 3))
        self.assertIn("初始存档码:", "".join(json.loads(line)[2] for line in cast.splitlines()[1:]))

        t = self.game(["--lang", "zh-TW"])
        t.wait_for(tw("初始存档码:"))
        t.type(code)
        t.wait_for(tw("是否允许游戏访问您的网络?(0否/1是)\n").rstrip("\n"))
        t.type("0")
        # Level 1 cleared: chapter 2 counts one of seven.
        t.wait_for(tw("第二章节:暂未解锁(%d/7)\n").replace("%d", "1").rstrip("\n"), timeout=30)


    def test_level3_on_easy_is_solved_from_the_english_screens_alone(self):
        # The password is the three numbers the level shows: the note's 1, the
        # three flowers and the song of the sweet (七里香: seven). A player
        # who reads only English must meet all three on the screen.
        en = catalogue("en")
        g = self.game(["--lang", "en"])
        s = recordings.Session(os.path.join(tmux_game.REPO, "tests", "sessions", "level3-easy.rec"))
        presses = [(key, text) for _, _, kind, key, text in s.keys if kind == "press"]
        typed = [text for _, text in presses[-5:-2]]
        self.assertEqual(sorted(typed), ["1", "3", "7"])  # the recording's code, then Return, then a key
        seen = []
        g.wait_for(en("初始存档码:"))
        for key, text in presses[:-5]:
            self.assertIsNone(recordings.wait_blocked(g, 30))
            seen.append(g.screen())
            name, literal = recordings.tmux_key(key, text)
            g._tmux("send-keys", "-t", "g", *(["-l", name] if literal else [name]))
        g.wait_for(en("你来到突然出现的石头前,原来它才是真正的大门! 你用手触碰上面的符文,一个显示屏凭空出现 "
                      "请输入密码").split("\n")[-1], timeout=30)
        self.assertIsNone(recordings.wait_blocked(g, 30))
        shown = " ".join(seen).casefold()
        for clue in ("1 try", "three little flowers", "seven"):
            with self.subTest(clue=clue):
                self.assertTrue(clue in shown, "no screen showed %r" % clue)
        g.type("137")
        g.wait_for(en("你输完密码,石头上突然出现一条裂痕,你掉了下去 再次睁开眼时,你发现自己身处一个温馨的房间 "
                      "难道......你已经回到家了吗?").split("\n")[0], timeout=30)

    def test_a_language_the_game_lacks_is_a_usage_error(self):
        for args in (["--lang", "fr"], ["--lang", "zh_TW"], ["--lang"], ["--help", "--lang", "xx"]):
            with self.subTest(args=args):
                p = subprocess.run([tmux_game.BINARY] + args, capture_output=True, text=True, timeout=30)
                self.assertEqual(p.returncode, 2)
                for code in CHOICES:
                    self.assertIn(code, p.stderr.splitlines()[0])
        p = subprocess.run([tmux_game.BINARY, "--help", "--lang", "en"], capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertIn("--lang CODE", p.stdout)
        # Printed on the command line, not in the game's frame: the lines
        # stand as written, not broken at 60 columns.
        self.assertEqual(p.stdout.splitlines()[0],
                         "usage: mzq [--help] [--version] [--lang CODE] [--record FILE [--record-max BYTES]]")
        # The help names each language and the locale prefixes that choose it.
        for r in LANGUAGES:
            if r["texts"] != "pseudo":
                with self.subTest(lang=r["code"]):
                    self.assertIn(r["code"], p.stdout)
                    for prefix in r["locales"]:
                        self.assertIn(prefix, p.stdout.lower())


if __name__ == "__main__":
    tmux_game.main()
