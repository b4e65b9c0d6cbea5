// The UTF-8 decoder and what stands on it: a byte sequence that is no UTF-8
// (overlong, a surrogate, past U+10FFFF, cut short) is never decoded into a
// code point, so never into a control; each of its bytes is escaped in a
// message, U+FFFD on the screen and in a cast. What would steer a terminal
// (C1 controls, bidirectional overrides and isolates) is escaped to its ends.
#include "console/text.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cast.h"
#include "console/screen.h"

namespace mzq {
namespace {

#define FFFD "\xef\xbf\xbd"

TEST(Utf8, WhatIsNoGlyphOrSteersTheTerminalIsShownSafely) {
  const struct {
    const char* bytes;
    const char* message;  // escape_controls
    const char* screen;   // a row of the screen model
    const char* json;     // json_string
  } cases[] = {
      // Overlong forms: C0 9B and E0 80 9B would be ESC, C0 80 a NUL.
      {"\xc0\x9b", "\\xc0\\x9b", FFFD FFFD, "\"\\ufffd\\ufffd\""},
      {"\xe0\x80\x9b", "\\xe0\\x80\\x9b", FFFD FFFD FFFD, "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xc0\x80", "\\xc0\\x80", FFFD FFFD, "\"\\ufffd\\ufffd\""},
      {"\xc1\xbf", "\\xc1\\xbf", FFFD FFFD, "\"\\ufffd\\ufffd\""},
      {"\xf0\x80\x80\x9b", "\\xf0\\x80\\x80\\x9b", FFFD FFFD FFFD FFFD,
       "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      // A surrogate, code points past U+10FFFF, a lead byte no sequence has.
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", FFFD FFFD FFFD, "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xed\xbf\xbf", "\\xed\\xbf\\xbf", FFFD FFFD FFFD, "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", FFFD FFFD FFFD FFFD,
       "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80", FFFD FFFD FFFD FFFD,
       "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      // Cut short, and a stray continuation byte: a C1 control's value.
      {"\xe6\x88", "\\xe6\\x88", FFFD FFFD, "\"\\ufffd\\ufffd\""},
      {"a\x9b", "a\\x9b", "a" FFFD, "\"a\\ufffd\""},
      // The ends of what is a glyph, kept.
      {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
      {"\xe0\xa0\x80", "\xe0\xa0\x80", "\xe0\xa0\x80", "\"\xe0\xa0\x80\""},
      {"\xed\x9f\xbf", "\xed\x9f\xbf", "\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
      {"\xee\x80\x80", "\xee\x80\x80", "\xee\x80\x80", "\"\xee\x80\x80\""},
      {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      // The ends of each range that steers the terminal, and their neighbours.
      {"\u0080", "\\u0080", "\\u0080", "\"\u0080\""},
      {"\u009f", "\\u009f", "\\u009f", "\"\u009f\""},
      {"\u202a", "\\u202a", "\\u202a", "\"\u202a\""},
      {"\u202e", "\\u202e", "\\u202e", "\"\u202e\""},
      {"\u2066", "\\u2066", "\\u2066", "\"\u2066\""},
      {"\u2069", "\\u2069", "\\u2069", "\"\u2069\""},
      {"\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a", "\u2029\u202f\u2065\u206a",
       "\"\u2029\u202f\u2065\u206a\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.bytes), c.message) << c.bytes;
    Screen s(30, 2);
    s.write(c.bytes, 7);
    EXPECT_EQ(s.text(0), c.screen) << c.bytes;
    EXPECT_EQ(json_string(c.bytes), c.json) << c.bytes;
  }
  EXPECT_EQ(utf8_decode("\xc0\x9b"), 0xfffdU);
  EXPECT_EQ(utf8_decode("\xed\xa0\x80"), 0xfffdU);
  EXPECT_EQ(utf8_decode("\xf4\x8f\xbf\xbf"), 0x10ffffU);
}

}  // namespace
}  // namespace mzq
