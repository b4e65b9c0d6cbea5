#!/bin/sh
# After a text changed in the code or a translation in po/: the template
# extracted again, each language of po/languages.tsv with a PO file brought up
# to it, the page's texts and languages compiled.
set -eu
cd "$(dirname "$0")/.."
po/extract.sh
tab=$(printf '\t')
grep -v '^#' po/languages.tsv | while IFS="$tab" read -r code texts rest; do
  case "$texts" in *.po) ;; *) continue ;; esac
  if [ -f "po/make-$code.py" ]; then
    python3 "po/make-$code.py" >/dev/null # made from the template (繁體 needs opencc)
  else
    msgmerge --quiet --no-wrap --update --backup=none "po/$texts" po/mzq.pot
  fi
done
python3 po/compile.py json web/public/texts.json po/languages.tsv po/mzq.pot
python3 po/compile.py js web/public/languages.js po/languages.tsv
