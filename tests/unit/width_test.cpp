// The one display-width function against Python's wcwidth (ambiguous glyphs
// one column), and the screen model laying glyphs out by it.
#include <gtest/gtest.h>

#include "console/screen.h"
#include "console/text.h"

namespace mzq {
namespace {

struct Width {
  char32_t cp;
  int columns;
};

// Generated once with /usr/bin/python3 and wcwidth.wcwidth(chr(cp)).
constexpr Width kOracle[] = {
    // CJK, the extension planes included
    {0x4e2d, 2},
    {0x6211, 2},
    {0x5899, 2},
    {0x9580, 2},
    {0x9b31, 2},
    {0x2000b, 2},
    // fullwidth forms
    {0xff21, 2},
    {0xff25, 2},
    {0xff11, 2},
    {0xff01, 2},
    {0xff0c, 2},
    {0xff08, 2},
    {0xff09, 2},
    {0xffe5, 2},
    // Hangul, kana
    {0xd55c, 2},
    {0xae00, 2},
    {0x3042, 2},
    {0x30a2, 2},
    // CJK punctuation
    {0x3001, 2},
    {0x3002, 2},
    {0x300c, 2},
    {0x300d, 2},
    {0x3010, 2},
    {0x3011, 2},
    // ambiguous: one column
    {0xb7, 1},
    {0xd7, 1},
    {0xf7, 1},
    {0x3b1, 1},
    {0x3a9, 1},
    {0x2014, 1},
    {0x201c, 1},
    {0x201d, 1},
    {0x2026, 1},
    {0x2460, 1},
    {0x25a0, 1},
    {0x25cb, 1},
    {0x2605, 1},
    {0x2192, 1},
    // combining marks, zero width
    {0x301, 0},
    {0x308, 0},
    {0x20dd, 0},
    {0x302a, 0},
    {0x200b, 0},
    {0x200d, 0},
    // emoji
    {0x1f600, 2},
    {0x1f3ae, 2},
    {0x1f680, 2},
    {0x231a, 2},
    // ASCII, halfwidth forms
    {0x41, 1},
    {0x61, 1},
    {0x30, 1},
    {0x7e, 1},
    {0x20, 1},
    {0xff71, 1},
    {0xff9e, 1},
};

TEST(Width, AgreesWithWcwidth) {
  for (const Width& w : kOracle)
    EXPECT_EQ(glyph_width(w.cp), w.columns) << std::hex << "U+" << static_cast<unsigned>(w.cp);
}

TEST(Width, TheScreenLaysGlyphsOutByIt) {
  Screen s(8, 2);
  // e and its acute accent in one cell, a wide glyph in two, an ambiguous
  // one in one, an emoji in two: 1 + 2 + 1 + 2 = 6 columns.
  s.write("e\xcc\x81\xe4\xb8\xad\xc2\xb7\xf0\x9f\x98\x80x", 7);
  EXPECT_EQ(s.at(0, 0).glyph, "e\xcc\x81");
  EXPECT_EQ(s.at(0, 2).glyph, "");
  EXPECT_EQ(s.at(0, 3).glyph, "\xc2\xb7");
  EXPECT_EQ(s.at(0, 6).glyph, "x");
  EXPECT_EQ(text_width("e\xcc\x81\xe4\xb8\xad\xc2\xb7\xf0\x9f\x98\x80"), 6);
}

}  // namespace
}  // namespace mzq
