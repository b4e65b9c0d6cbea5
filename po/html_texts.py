#!/usr/bin/env python3
"""The page's own texts in index.html as a PO template: each text between
tags and each title, placeholder and aria-label that holds Chinese, blanks
run together (as web/public/i18n.js looks them up)."""
import html.parser
import re
import sys

CHINESE = re.compile("[\u3000-\u9fff\uff00-\uffef]")
ATTRS = ("title", "placeholder", "aria-label")


class Texts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        for name, value in attrs:
            if name in ATTRS and value and CHINESE.search(value):
                self.add(value)

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip and CHINESE.search(data):
            self.add(data)

    def add(self, text):
        text = re.sub(r"\s+", " ", text).strip()
        if text not in self.found:
            self.found.append(text)


def main():
    for path in sys.argv[1:]:
        parser = Texts()
        with open(path, encoding="utf-8") as f:
            parser.feed(f.read())
        for text in parser.found:
            print("#: %s" % path)
            print('msgid "%s"\nmsgstr ""\n' % text.replace("\\", "\\\\").replace('"', '\\"'))


if __name__ == "__main__":
    main()
