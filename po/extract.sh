#!/bin/sh
# Writes po/mzq.pot (or the file named): every text of the game and the
# page, by xgettext (the C++, the page's scripts and the server's words the
# page shows, N_() in web/lib), the page's index.html and watch.html (po/html_texts.py) and
# the notices (strings/, po/notices.py).
set -eu
out=$(realpath -m "${1:-po/mzq.pot}")
cd "$(dirname "$0")/.."
keys='--keyword=tr --keyword=trc:1c,2 --keyword=N_ --keyword=NC_:1c,2'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ls console/*.cpp hub/*.cpp levels/*.cpp state/*.cpp platform/*.cpp platform/*/*.cpp |
  LC_ALL=C sort >"$tmp/cpp"
xgettext --from-code=UTF-8 -L C++ $keys --add-comments=TRANSLATORS: --no-wrap \
  --package-name=mzq --msgid-bugs-address=mzq --add-location=file -f "$tmp/cpp" -o "$tmp/cpp.pot"
ls web/public/*.js | LC_ALL=C sort >"$tmp/js"
set -- "$tmp/cpp.pot"
if [ -s "$tmp/js" ]; then
  xgettext --from-code=UTF-8 -L JavaScript --keyword=t --keyword=N_ \
    --package-name=mzq --msgid-bugs-address=mzq \
    --add-comments=TRANSLATORS: --no-wrap --add-location=file -f "$tmp/js" -o "$tmp/js.pot"
  [ -s "$tmp/js.pot" ] && set -- "$@" "$tmp/js.pot"
fi
# One header for all, so that msgcat has none to merge.
sed '/^$/q' "$tmp/cpp.pot" >"$tmp/header"
python3 po/html_texts.py web/public/index.html | cat "$tmp/header" - >"$tmp/html.pot"
set -- "$@" "$tmp/html.pot"
# The watching page apart: a text it shares with index.html would be twice in one file.
python3 po/html_texts.py web/public/watch.html | cat "$tmp/header" - >"$tmp/watch.pot"
set -- "$@" "$tmp/watch.pot"
# The server's words are in the files that mark them (web/lib/words.mjs):
# xgettext's JavaScript reader trips over some of the others' templates.
grep -l 'N_(' web/lib/*.mjs | LC_ALL=C sort >"$tmp/lib"
xgettext --from-code=UTF-8 -L JavaScript --keyword=N_ \
  --package-name=mzq --msgid-bugs-address=mzq \
  --add-comments=TRANSLATORS: --no-wrap --add-location=file -f "$tmp/lib" -o "$tmp/lib.pot"
[ -s "$tmp/lib.pot" ] && set -- "$@" "$tmp/lib.pot"
python3 po/notices.py strings/notice1.mzq strings/notice2.mzq | cat "$tmp/header" - >"$tmp/notices.pot"
set -- "$@" "$tmp/notices.pot"
msgcat --no-wrap "$@" -o "$tmp/all.pot"
# The date would make every run a change.
sed '/^"POT-Creation-Date:/d' "$tmp/all.pot" >"$out"
