#!/bin/sh
# After a text changed in the code or a translation in po/: the template
# extracted again, the editions merged with it, the page's texts compiled.
set -eu
cd "$(dirname "$0")/.."
po/extract.sh
for lang in zh-TW en; do
  msgmerge --quiet --no-wrap --update --backup=none "po/$lang.po" po/mzq.pot
done
python3 po/compile.py json web/public/texts.json po/mzq.pot po/zh-TW.po po/en.po
