#!/bin/sh
# Writes po/mzq.pot (or the file named): every text of the game and the page, by xgettext, and
# the notices' texts (strings/), which no source file holds.
set -eu
out=$(realpath -m "${1:-po/mzq.pot}")
cd "$(dirname "$0")/.."
keys='--keyword=tr --keyword=trc:1c,2 --keyword=N_ --keyword=NC_:1c,2'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git ls-files 'console/*.cpp' 'hub/*.cpp' 'levels/*.cpp' 'state/*.cpp' 'platform/*.cpp' |
  LC_ALL=C sort >"$tmp/cpp"
xgettext --from-code=UTF-8 -L C++ $keys --add-comments=TRANSLATORS: --no-wrap \
  --package-name=mzq --msgid-bugs-address=mzq --add-location=file -f "$tmp/cpp" -o "$tmp/cpp.pot"
git ls-files 'web/public/*.js' 'web/public/*.mjs' | LC_ALL=C sort >"$tmp/js"
set -- "$tmp/cpp.pot"
if [ -s "$tmp/js" ]; then
  xgettext --from-code=UTF-8 -L JavaScript --keyword=t --keyword=tc:1c,2 \
    --add-comments=TRANSLATORS: --no-wrap --add-location=file -f "$tmp/js" -o "$tmp/js.pot" 2>/dev/null || true
  [ -s "$tmp/js.pot" ] && set -- "$@" "$tmp/js.pot"
fi
python3 po/notices.py strings/notice1.mzq strings/notice2.mzq >"$tmp/notices.pot"
set -- "$@" "$tmp/notices.pot"
msgcat --no-wrap --use-first "$@" -o "$tmp/all.pot"
# The date would make every run a change.
sed '/^"POT-Creation-Date:/d' "$tmp/all.pot" >"$out"
