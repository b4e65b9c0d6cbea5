#!/usr/bin/env python3
"""Writes console/width.cpp, the game's one display-width function, from the
Unicode data of this Python (unicodedata): East Asian Width W and F take two
columns, ambiguous ones one (as xterm.js and glibc count them), combining
marks, format characters and Hangul's medial vowels none.

Run once per Unicode version:
  /usr/bin/python3 tests/editions/make_widths.py > console/width.cpp && clang-format -i console/width.cpp"""
import sys
import unicodedata


def ranges(pred):
    out, start = [], None
    for cp in range(0x110000):
        if pred(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, 0x10ffff))
    return out


def zero(cp):
    if cp == 0xad:  # the soft hyphen shows as a hyphen
        return False
    if 0x1160 <= cp <= 0x11ff or cp == 0x200b:
        return True
    return unicodedata.category(chr(cp)) in ("Mn", "Me", "Cf")


def wide(cp):
    return unicodedata.east_asian_width(chr(cp)) in ("W", "F") and not zero(cp)


def table(name, rs):
    lines = ["constexpr Range %s[] = {" % name]
    row = ""
    for a, b in rs:
        item = "{0x%x, 0x%x}," % (a, b)
        if len(row) + len(item) + 1 > 96:
            lines.append("    " + row.rstrip())
            row = ""
        row += item + " "
    if row:
        lines.append("    " + row.rstrip())
    lines.append("};")
    return "\n".join(lines)


print("""// Terminal columns of a code point, from Unicode %s (East Asian Width:
// W and F two columns, ambiguous one, as xterm.js and glibc count them;
// combining marks and format characters none). Made by
// tests/editions/make_widths.py; not to be edited.
#include <algorithm>

#include "console/text.h"

namespace mzq {
namespace {

struct Range {
  char32_t first, last;
};

%s

%s

bool in(const Range* begin, const Range* end, char32_t cp) {
  const Range* r = std::upper_bound(begin, end, cp, [](char32_t c, const Range& x) { return c < x.first; });
  return r != begin && cp <= (r - 1)->last;
}

}  // namespace

int glyph_width(char32_t cp) {
  if (cp < 0x300) return 1;
  if (in(std::begin(kZero), std::end(kZero), cp)) return 0;
  return in(std::begin(kWide), std::end(kWide), cp) ? 2 : 1;
}

}  // namespace mzq""" % (unicodedata.unidata_version, table("kWide", ranges(wide)),
                        table("kZero", ranges(zero))))
