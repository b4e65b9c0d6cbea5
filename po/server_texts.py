#!/usr/bin/env python3
"""The server's words a page shows (web/lib: refusals, the recordings'
notices) as a PO template: each quoted or template literal with Chinese in
it, each ${...} in it as %s (web/public/i18n.js reads them back so)."""
import re
import sys

CHINESE = re.compile("[\u3000-\u9fff\uff00-\uffef]")
LITERAL = re.compile(r"'((?:[^'\\\n]|\\.)*)'|`((?:[^`\\]|\\.)*)`")


def main():
    seen = set()
    for path in sys.argv[1:]:
        with open(path, encoding="utf-8") as f:
            code = "\n".join(re.sub(r"^\s*//.*$", "", line) for line in f.read().split("\n"))
        for m in LITERAL.finditer(code):
            text = m.group(1) if m.group(1) is not None else re.sub(r"\$\{[^}]*\}", "%s", m.group(2))
            if not CHINESE.search(text) or text in seen:
                continue
            seen.add(text)
            print("#. TRANSLATORS: the server's words, shown on the page.")
            print("#: %s" % path)
            if "%s" in text:
                print("#, c-format")
            print('msgid "%s"\nmsgstr ""\n' % text.replace('"', '\\"'))


if __name__ == "__main__":
    main()
