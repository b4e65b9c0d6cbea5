#!/usr/bin/env python3
"""Writes po/zh-TW.po from po/mzq.pot.

Each Simplified text goes through OpenCC's Taiwan profile with phrases
(`opencc -c s2twp.json`, Debian's opencc), then through WORDS below: regional
words and readings that OpenCC's tables get wrong for this game. The entries of
po/zh-TW.mends (PO syntax) were read over by hand: one with a translation is
taken as it stands, one with an empty translation keeps the converted text;
both bring their translator comments, which say why (the names, puns and
riddles that rest on a glyph). Rerun it after every change of the template:

    python3 po/make-zh-TW.py            # needs opencc: apt-get install opencc

With a path, it writes there instead (the tests compare it with the committed
file); a mend whose text the template no longer has is then an error.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# (Simplified-to-Taiwan result, what Taiwan says, why). Applied in order, to
# every converted text.
WORDS = [
    ("控制檯", "控制台", "台灣寫「控制台」"),
    ("透過", "通過", "s2twp 把「通过」讀成「經由」,這裡都是通過關卡、規則"),
    ("訪問", "存取", "網路的「访问」在台灣是「存取」"),
    ("程式碼", "代碼", "錯誤代碼,不是程式的原始碼"),
    ("(列 x 行)", "(欄 x 列)", "台灣的「列」是橫的一排:60 欄 x 30 列"),
    ("終端視窗", "終端機視窗", "台灣說「終端機」"),
    ("多數終端裡", "多數終端機裡", "台灣說「終端機」"),
    ("揹包", "背包", "台灣寫「背包」"),
    ("實時", "即時", "台灣說「即時」"),
    ("口算", "心算", "台灣說「心算」"),
    ("全屏", "全螢幕", "台灣說「全螢幕」"),
    ("顯示屏", "螢幕", "台灣說「螢幕」"),
    ("單擊", "按一下", "台灣說「按一下」"),
    ("小貼士", "小提示", "「小贴士」是港陸用語"),
    ("溫馨提示", "溫馨提醒", "台灣常說「溫馨提醒」"),
    ("質量", "品質", "台灣的「質量」是物理的質量"),
    ("觸控", "觸摸", "用手摸牆,不是觸控螢幕"),
    ("熒光", "螢光", "台灣寫「螢光」"),
    ("托馬斯迴旋", "湯瑪士迴旋", "鞍馬的 Thomas flair,台灣的體育新聞寫「湯瑪士迴旋」"),
    ("打遊戲", "打電動", "台灣的口語"),
    ("遠端武器", "遠程武器", "射程遠的武器,不是遠端連線"),
    ("炸燬", "炸毀", "台灣寫「毀」"),
    ("電視里", "電視裡", "s2twp 漏轉的「里」"),
    ("管道里", "管道裡", "s2twp 漏轉的「里」"),
    ("一臺", "一台", "台灣常寫「一台」"),
    ("杆頂", "桿頂", "台灣寫「桿」"),
    ("按下字元T", "按下T鍵", "按的是鍵"),
    ("幫助列表", "說明列表", "台灣說「說明」"),
    ("檢視幫助", "查看說明", "台灣說「查看說明」"),
    ("檢視", "查看", "台灣的「檢視」是檢查、審視;看一看公告、成就是「查看」"),
    ("暫未解鎖", "尚未解鎖", "台灣說「尚未解鎖」"),
    ("噴氣背包", "噴射背包", "台灣說「噴射背包」"),
    ("手欠", "手賤", "「手欠」是大陸北方的口語,台灣說「手賤」"),
    ("Ctrl+Ｅ", "Ctrl+E", "公告檔裡的 E 是空白的記號,才寫成全形;譯文照鍵盤上的 E 寫"),
    ("觸屏", "觸控", "台灣說「觸控」"),
    ("回車", "Enter", "台灣的鍵盤上寫 Enter"),
    ("登入介面", "登入畫面", "台灣說「登入畫面」"),
    ("豎屏", "直向螢幕", "台灣說「直向」"),
    ("生成", "產生", "台灣說「產生」"),
    ("放不下游戲", "放不下遊戲", "s2twp 把「下游」當成一個詞"),
    ("運行", "執行", "程式「執行」"),
    ("保存於", "儲存於", "台灣說「儲存」"),
    ("選中", "選取", "台灣說「選取」"),
    ("超時", "逾時", "台灣說「逾時」"),
    ("當前", "目前", "台灣說「目前」"),
    ("“", "「", "台灣的引號"),
    ("”", "」", "台灣的引號"),
]

MARK = "\ue000"  # stands for a line end while a text goes through opencc, line by line


def unquote(s):
    out, i, s = [], 0, s[1:-1]
    while i < len(s):
        if s[i] == "\\":
            out.append({"n": "\n", "t": "\t", '"': '"', "\\": "\\"}[s[i + 1]])
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def read_po(path):
    """The entries of a PO file: comments, msgctxt, msgid, msgstr."""
    entries, entry, field = [], None, None
    with open(path, encoding="utf-8") as f:
        for line in list(f) + ["\n"]:
            line = line.rstrip("\n")
            if not line.strip() or (line.startswith("#") and entry and entry["msgid"] is not None):
                if entry and entry["msgid"] is not None:
                    entries.append(entry)
                entry = None  # a comment that a blank line ends belongs to no text
                if not line.strip():
                    continue
            if entry is None:
                entry = {"comments": [], "msgctxt": None, "msgid": None, "msgstr": None}
            if line.startswith("#~"):
                continue  # obsolete
            if line.startswith("#"):
                entry["comments"].append(line)
                continue
            m = re.match(r'(msgctxt|msgid|msgstr) (".*")$', line)
            if m:
                field = m.group(1)
                entry[field] = unquote(m.group(2))
            elif line.startswith('"'):
                entry[field] += unquote(line)
            else:
                sys.exit("%s: cannot read: %s" % (path, line))
    return entries


def quote(name, s):
    def q(t):
        return '"%s"' % t.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t").replace(
            "\n", "\\n")
    parts = s.split("\n")
    if len(parts) == 1:
        return "%s %s\n" % (name, q(s))
    lines = [p + "\n" for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    return '%s ""\n' % name + "".join(q(l) + "\n" for l in lines)


def opencc(texts):
    joined = "\n".join(t.replace("\n", MARK) for t in texts) + "\n"
    out = subprocess.run(["opencc", "-c", "s2twp.json"], input=joined, capture_output=True,
                         encoding="utf-8", check=True).stdout
    result = out.split("\n")[:len(texts)]
    if len(result) != len(texts):
        sys.exit("opencc gave %d lines for %d texts" % (len(result), len(texts)))
    return [r.replace(MARK, "\n") for r in result]


HEADER = """# 新·咕噜迷阵记的繁體中文(台灣)目錄。
# 由 po/make-zh-TW.py 從 po/mzq.pot 產生:OpenCC s2twp,再加上 po/zh-TW.mends
# 的人工修改;請改那兩個檔案,再重新執行它。
msgid ""
msgstr ""
"Project-Id-Version: mzq\\n"
"Report-Msgid-Bugs-To: mzq\\n"
"PO-Revision-Date: 2026-12-30 00:00+0000\\n"
"Last-Translator: 咕噜迷阵记 developers <mzq@example.com>\\n"
"Language-Team: 咕噜迷阵记 developers <mzq@example.com>\\n"
"Language: zh_TW\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Plural-Forms: nplurals=1; plural=0;\\n"
"""


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "zh-TW.po")
    pot = [e for e in read_po(os.path.join(HERE, "mzq.pot")) if e["msgid"]]
    mends = {(e["msgctxt"], e["msgid"]): e for e in read_po(os.path.join(HERE, "zh-TW.mends"))}
    converted = opencc([e["msgid"] for e in pot])
    used, out = set(), [HEADER]
    for entry, text in zip(pot, converted):
        notes = []
        for before, after, why in WORDS:
            if before in text:
                text = text.replace(before, after)
                notes.append("# %s→%s:%s" % (before, after, why))
        key = (entry["msgctxt"], entry["msgid"])
        if key in mends:
            used.add(key)
            mend = mends[key]
            if mend["msgstr"]:
                text, notes = mend["msgstr"], []
            notes = [c for c in mend["comments"] if c.startswith("# ") or c == "#"] + notes
        if not text:
            sys.exit("no translation for %r" % (entry["msgid"],))
        block = "".join(c + "\n" for c in notes)
        block += "".join(c + "\n" for c in entry["comments"] if not c.startswith("# "))
        if entry["msgctxt"] is not None:
            block += quote("msgctxt", entry["msgctxt"])
        block += quote("msgid", entry["msgid"]) + quote("msgstr", text)
        out.append(block)
    stale = [key for key in mends if key not in used]
    for key in stale:
        print("make-zh-TW: po/zh-TW.mends has a text the template no longer has: %r" % (key,),
              file=sys.stderr)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    print("make-zh-TW: wrote %s, %d texts" % (out_path, len(pot)))
    if stale and len(sys.argv) > 1:
        sys.exit(1)


if __name__ == "__main__":
    main()
