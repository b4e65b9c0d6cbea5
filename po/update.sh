#!/bin/sh
# After a text changed in the code or a translation in po/: the template
# extracted again, the editions merged with it, the page's texts compiled.
set -eu
cd "$(dirname "$0")/.."
po/extract.sh
msgmerge --quiet --no-wrap --update --backup=none po/en.po po/mzq.pot
python3 po/make-zh-TW.py >/dev/null  # 繁體 is made from the template (needs opencc)
python3 po/compile.py json web/public/texts.json po/mzq.pot po/zh-TW.po po/en.po
