// Tests of the key decoder: legacy bytes, escape sequences, kitty events,
// replies, UTF-8, broken and split sequences, the lone Escape.
#include "console/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mzq {
namespace {

// Letters and digits have their upper-case ASCII value as key code, so they name themselves. F1 to
// F12 are consecutive: kKeyF1 + 4 gives "F5".
std::string name_of(int vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  if (vk >= kKeyF1 && vk < kKeyF1 + 12) return "F" + std::to_string(vk - kKeyF1 + 1);
  switch (vk) {
    case kKeyBack:
      return "Back";
    case kKeyTab:
      return "Tab";
    case kKeyClear:
      return "Clear";
    case kKeyReturn:
      return "Enter";
    case kKeyShift:
      return "Shift";
    case kKeyControl:
      return "Ctrl";
    case kKeyAlt:
      return "Alt";
    case kKeyEscape:
      return "Esc";
    case kKeySpace:
      return "Space";
    case kKeyPageUp:
      return "PgUp";
    case kKeyPageDown:
      return "PgDn";
    case kKeyEnd:
      return "End";
    case kKeyHome:
      return "Home";
    case kKeyLeft:
      return "Left";
    case kKeyUp:
      return "Up";
    case kKeyRight:
      return "Right";
    case kKeyDown:
      return "Down";
    case kKeyInsert:
      return "Ins";
    case kKeyDelete:
      return "Del";
    // 0 is the code of an event that has no key of its own, such as the one for "!". Such a press
    // can still carry text.
    case 0:
      return "?";
    default:
      // An unexpected key shows its number, so a failed comparison tells which code came out.
      return "vk" + std::to_string(vk);
  }
}

// Events as a compact line: "+" repeat, "-" release; C- S- A- modifiers.
std::string describe(const std::vector<KeyEvent>& events) {
  std::string s;
  for (const KeyEvent& e : events) {
    if (!s.empty()) s += ' ';
    switch (e.kind) {
      case KeyEvent::glyph:
        s += "'" + e.text + "'";
        // `continue` goes on to the next event and so skips the modifiers and the key name below,
        // which these kinds do not use. The `break`s further down only leave the switch, because
        // repeats and releases still need both.
        continue;
      case KeyEvent::focus_in:
        s += "focus+";
        continue;
      case KeyEvent::focus_out:
        s += "focus-";
        continue;
      case KeyEvent::kitty_reply:
        s += "kitty(" + std::to_string(e.value) + ")";
        continue;
      case KeyEvent::da_reply:
        s += "da";
        continue;
      case KeyEvent::repeat:
        s += '+';
        break;
      case KeyEvent::release:
        s += '-';
        break;
      case KeyEvent::press:
        break;
    }
    // The order is fixed as C- S- A- M-, after the + or - of the kind, and the expected strings in
    // the tables must follow it: the release of Ctrl+Z is "-C-Z", and Ctrl+Shift+A is "C-S-A".
    if (e.mods & kModCtrl) s += "C-";
    if (e.mods & kModShift) s += "S-";
    if (e.mods & kModAlt) s += "A-";
    if (e.mods & kModSuper) s += "M-";
    s += name_of(e.vk);
  }
  return s;
}

// The decoder belongs to the caller, so an unfinished sequence carries over from one call to the
// next; the split and timeout tests depend on that.
std::vector<KeyEvent> decode(KeyDecoder& d, std::string_view bytes) {
  std::vector<KeyEvent> out;
  // Without the cast, a byte such as 0xe4 would be negative where char is signed.
  for (char ch : bytes) d.feed(static_cast<unsigned char>(ch), out);
  return out;
}

// Decodes with a fresh decoder and also checks that nothing is left pending, so every table that
// goes through here tests that its input ends cleanly, even where no event is expected.
std::string run(std::string_view bytes) {
  KeyDecoder d;
  std::string s = describe(decode(d, bytes));
  EXPECT_TRUE(d.idle()) << "not back to ground after " << testing::PrintToString(bytes);
  return s;
}

// An empty `events` means that the bytes must yield no event at all. Since `bytes` is a C string,
// a case cannot contain a NUL byte: the input would end there.
struct Case {
  const char* bytes;
  const char* events;
};

// A control byte stands for the letter at its place in the alphabet, with Ctrl: 0x1a is 26, so Z.
// Tab, Enter and Backspace share that range and must win over Ctrl+I, Ctrl+M, Ctrl+J and Ctrl+H.
// ESC before a byte adds Alt. The literal with "d" is in two pieces because a hex escape would
// otherwise take the d as a digit.
TEST(KeyDecoder, LegacyBytes) {
  const Case cases[] = {
      {"a", "A"},
      {"A", "S-A"},
      {"w", "W"},
      {"7", "7"},
      {"\x01", "C-A"},
      {"\x03", "C-C"},
      {"\x05", "C-E"},
      {"\x1a", "C-Z"},
      {"\x13", "C-S"},
      {"\t", "Tab"},
      {"\r", "Enter"},
      {"\n", "Enter"},
      {"\x7f", "Back"},
      {"\x08", "Back"},
      {" ", "Space"},
      {"!", "?"},
      {"\x1b"
       "d",
       "A-D"},
      {"\x1c", "C-?"},
      {"dS", "D S-S"},
      {"\x1b\x1a", "C-A-Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

// The modifier parameter is one more than a bit set of Shift 1, Alt 2 and Ctrl 4, so 5 is Ctrl and
// 2 is Shift. The case of a reply followed by "w" shows that dropping a sequence ends exactly at
// its final byte and leaves the next key alone.
TEST(KeyDecoder, EscapeSequences) {
  const Case cases[] = {
      {"\x1b[A", "Up"},
      {"\x1b[B", "Down"},
      {"\x1b[C", "Right"},
      {"\x1b[D", "Left"},
      {"\x1bOA", "Up"},
      {"\x1bOD", "Left"},
      {"\x1b[H", "Home"},
      {"\x1b[F", "End"},
      {"\x1bOH", "Home"},
      {"\x1b[1~", "Home"},
      {"\x1b[4~", "End"},
      {"\x1b[2~", "Ins"},
      {"\x1b[3~", "Del"},
      {"\x1b[5~", "PgUp"},
      {"\x1b[6~", "PgDn"},
      {"\x1bOP", "F1"},
      {"\x1bOS", "F4"},
      {"\x1b[15~", "F5"},
      {"\x1b[24~", "F12"},
      {"\x1b[1;5C", "C-Right"},
      {"\x1b[1;2A", "S-Up"},
      {"\x1b[3;5~", "C-Del"},
      {"\x1b[Z", "S-Tab"},
      {"\x1bOM", "Enter"},
      {"\x1bOq", "1"},
      {"\x1b[E", "Clear"},
      // Not keys, or unknown: dropped whole, never taken for their letters.
      {"\x1b[?2026;2$y", ""},
      {"\x1b[<0;10;5M", ""},
      {"\x1b[1;5R", ""},
      {"\x1b[99X", ""},
      {"\x1b[16~", ""},
      {"\x1b[>1;2m", ""},
      {"\x1b[?2026;2$yw", "W"},
      {"\x1b[200~", ""},
      {"\x1bOz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

// Kitty's KP_0 to KP_9 (57399 to 57408) play and type as the digit row.
TEST(KeyDecoder, KittyKeypadDigits) {
  // `press` must decode to `key` and type the same digit, and `release` must decode to `up`.
  const struct {
    const char *press, *key, *release, *up;
  } cases[] = {
      {"\x1b[57399u", "0", "\x1b[57399;1:3u", "-0"},  // KP_0
      {"\x1b[57400u", "1", "\x1b[57400;1:3u", "-1"},  // KP_1
      {"\x1b[57401u", "2", "\x1b[57401;1:3u", "-2"},  // KP_2
      {"\x1b[57402u", "3", "\x1b[57402;1:3u", "-3"},  // KP_3
      {"\x1b[57403u", "4", "\x1b[57403;1:3u", "-4"},  // KP_4
      {"\x1b[57404u", "5", "\x1b[57404;1:3u", "-5"},  // KP_5
      {"\x1b[57405u", "6", "\x1b[57405;1:3u", "-6"},  // KP_6
      {"\x1b[57406u", "7", "\x1b[57406;1:3u", "-7"},  // KP_7
      {"\x1b[57407u", "8", "\x1b[57407;1:3u", "-8"},  // KP_8
      {"\x1b[57408u", "9", "\x1b[57408;1:3u", "-9"},  // KP_9
  };
  for (const auto& c : cases) {
    // The + 2 skips ESC and '[', so a failure message shows only the readable part, such as
    // "57399u".
    EXPECT_EQ(run(c.press), c.key) << c.press + 2;
    EXPECT_EQ(run(c.release), c.up) << c.release + 2;
    // run() compares keys but not text, so the press is decoded again to look at the text it
    // types.
    KeyDecoder d;
    std::vector<KeyEvent> events = decode(d, c.press);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, c.key) << c.press + 2;
  }
}

// The number after the colon in the second field is the kind: 1 or absent for press, 2 for repeat,
// 3 for release. Lock states sit in the same bit set as the modifiers and must be ignored: 65 is 1
// + 64 for Caps Lock, 129 is 1 + 128 for Num Lock. In "49:33" the first number decides the key, so
// Shift with it is S-1 and not an unknown "!". Without any key number there is no event.
TEST(KeyDecoder, KittyEvents) {
  const Case cases[] = {
      {"\x1b[119u", "W"},
      {"\x1b[119;1:1u", "W"},
      {"\x1b[119;1:2u", "+W"},
      {"\x1b[119;1:3u", "-W"},
      {"\x1b[99;5u", "C-C"},
      {"\x1b[122;5u", "C-Z"},
      {"\x1b[122;5:3u", "-C-Z"},
      {"\x1b[97;6u", "C-S-A"},
      {"\x1b[100;3u", "A-D"},
      {"\x1b[57442;5u", "C-Ctrl"},
      {"\x1b[57442;1:3u", "-Ctrl"},
      {"\x1b[57448;5u", "C-Ctrl"},
      {"\x1b[57441;2u", "S-Shift"},
      {"\x1b[57443;3u", "A-Alt"},
      {"\x1b[27u", "Esc"},
      {"\x1b[13u", "Enter"},
      {"\x1b[127u", "Back"},
      {"\x1b[9u", "Tab"},
      {"\x1b[32u", "Space"},
      {"\x1b[1;1:3A", "-Up"},
      {"\x1b[1;5:2D", "+C-Left"},
      {"\x1b[5;1:3~", "-PgUp"},
      {"\x1b[57400u", "1"},
      {"\x1b[57414u", "Enter"},
      {"\x1b[100;65u", "D"},
      {"\x1b[119;129:2u", "+W"},
      {"\x1b[49:33;2u", "S-1"},
      {"\x1b[20013u", "?"},
      {"\x1b[57376u", "?"},
      {"\x1b[u", ""},
      {"\x1b[119;1:3u\x1b[119;1:3u", "-W -W"},
      {"\x1b[100u\x1b[115u", "D S"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

// A held letter types at each repeat, as at its press: the login and the
// command console take the text. A release types nothing.
TEST(KeyDecoder, KittyKeysTypeTheirText) {
  // A third field lists the typed text as code points, so 65 there gives "A". A release must give
  // no text even when that field is present, as in the last case.
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"\x1b[97u", "a"},     {"\x1b[97;1:1u", "a"},           {"\x1b[97;1:2u", "a"},
      {"\x1b[97;1:3u", ""},  {"\x1b[97;2:2;65u", "A"},        {"\x1b[49;1:2u", "1"},
      {"\x1b[32;1:2u", " "}, {"\x1b[20013;1:2;20013u", "中"}, {"\x1b[97;2:3;65u", ""},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    const std::vector<KeyEvent> events = decode(d, c.bytes);
    // A release is still one event; only its text is empty.
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(c.bytes);
    EXPECT_EQ(events[0].text, c.text) << testing::PrintToString(c.bytes);
  }
}

// ESC [ O is a loss of focus, while ESC O without the bracket begins an arrow or function key, so
// the two must not be confused. The number in a kitty reply is kept as the event's value, and two
// replies in a row must give two events.
TEST(KeyDecoder, RepliesAndFocus) {
  const Case cases[] = {
      {"\x1b[?1u", "kitty(1)"},   {"\x1b[?0u", "kitty(0)"},
      {"\x1b[?11u", "kitty(11)"}, {"\x1b[?62;22c", "da"},
      {"\x1b[?1;2c", "da"},       {"\x1b[?31u\x1b[?65;4;1c", "kitty(31) da"},
      {"\x1b[I", "focus+"},       {"\x1b[O", "focus-"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, ControlStringsAreSwallowedWhole) {
  const Case cases[] = {
      {"\x1bP1$r0m\x1b\\", ""},                  // DECRQSS reply (DCS), ended by ST
      {"\x1bP>|kitty(0.26.5)\x1b\\w", "W"},      // XTVERSION, then a key
      {"\x1b]11;rgb:0000/0000/0000\x1b\\", ""},  // OSC 11
      {"\x1b]11;rgb:ffff/ffff/ffff\x07"
       "d",
       "D"},                                   // OSC ended by BEL
      {"\x1b]52;c;aGVsbG8gd29ybGQ=\x07", ""},  // a clipboard report
      {"\x1b]0;咕噜迷阵记\x07", ""},           // UTF-8 in the body
      {"\x1b_Gi=1;OK\x1b\\", ""},              // APC (graphics reply)
      {"\x1b^note\x1b\\", ""},                 // PM
      {"\x1bXsos\x07", ""},                    // SOS
      {"\x1bP\x1b\\\x1b]\x07s", "S"},          // empty bodies
      // Tabs and line ends are part of a body, whatever string it is.
      {"\x1bPab\rcd\x1b\\x", "X"},
      {"\x1b]0;a\r\nb\x07", ""},
      {"\x1b_a\tb\vc\fd\x1b\\", ""},
      {"\x1b^\n\x1b\\", ""},
      {"\x1bX\r\x07\r", "Enter"},
      // Broken off: a control byte counts as a key, a new sequence decodes.
      {"\x1b]11;rgb:00\x03", "C-C"},
      {"\x1bPab\r\x03", "C-C"},
      {"\x1bP1$r\x1b[A", "Up"},
      {"\x1b]11;\x1b"
       "d",
       "A-D"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

// With Shift, the text comes from the third field if there is one, else from the shifted code
// after the colon (33 gives "!"), else from the capital of the letter (97 gives "A"). Ctrl
// combinations and Enter type nothing but are still one event each.
TEST(KeyDecoder, TextOfKeys) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"a", "a"},
      {"Q", "Q"},
      {"5", "5"},
      {"!", "!"},
      {" ", " "},
      {"\x03", ""},
      {"\r", ""},
      {"\x1b[97u", "a"},
      {"\x1b[97;2u", "A"},
      {"\x1b[49:33;2u", "!"},
      {"\x1b[99;5u", ""},
      {"\x1b[97;2;65u", "A"},
      {"\x1b[57400u", "1"},
      {"\x1b[97;1:3u", ""},
      {"\x1b[20013u", "中"},
      {"\x1bOq", "1"},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    std::vector<KeyEvent> events = decode(d, c.bytes);
    ASSERT_EQ(events.size(), 1u) << testing::PrintToString(c.bytes);
    EXPECT_EQ(events[0].text, c.text) << testing::PrintToString(c.bytes);
  }
}

// Ill-formed bytes are dropped without an event or a replacement character. The bytes of a cut
// glyph go as well, but the byte that revealed the cut is decoded afresh, whether it is a letter
// or the ESC of an arrow.
TEST(KeyDecoder, Utf8Glyphs) {
  const Case cases[] = {
      {"中", "'中'"},
      {"é", "'é'"},
      {"😀", "'😀'"},
      {"中a", "'中' A"},
      {"\xff", ""},              // never a lead byte
      {"\x80", ""},              // a stray continuation byte
      {"\xc0\x80", ""},          // overlong
      {"\xed\xa0\x80", ""},      // a surrogate
      {"\xf4\x90\x80\x80", ""},  // past U+10FFFF
      {"\xe4\xb8"
       "a",
       "A"},  // a cut glyph does not swallow the next key
      {"\xe4\x1b[A", "Up"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

// The byte that breaks a sequence is never lost: what came before it is thrown away and the byte
// itself is read as if from ground. After a lone ESC, a second ESC turns the first into an Escape
// key, so n + 1 of them before "[B" give n Escapes and one arrow.
TEST(KeyDecoder, BrokenSequencesGetBackToGround) {
  const Case cases[] = {
      {"\x1b[1;\x03", "C-C"},  // a control byte breaks the sequence and counts
      {"\x1b[\x1b[A", "Up"},   // a new sequence cuts the broken one short
      {"\x1b[12\r", "Enter"},
      {"\x1b[1;5\xe4\xb8\xad", "'中'"},
      {"\x1b\x1b[A", "Esc Up"},  // Escape, then an arrow
      {"\x1b\x1b\x1b[B", "Esc Esc Down"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.bytes), c.events) << testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, LongSequenceIsBoundedAndDropped) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  // Some 15,000 digits are far beyond the buffer. Past the bound the decoder must go on swallowing
  // until the final "u", or the remaining digits would come out as key presses.
  std::string seq = "\x1b[" + std::string(10'000, '1') + ";" + std::string(5'000, '2') + "u";
  for (char ch : seq) {
    d.feed(static_cast<unsigned char>(ch), out);
    ASSERT_LE(d.buffered(), KeyDecoder::kMaxSequence);
  }
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.idle());
  // The same decoder is used again, to show that the overlong sequence leaves nothing behind that
  // could spoil the next key.
  EXPECT_EQ(describe(decode(d, "s")), "S");
  // A string body is not kept at all, however long.
  for (std::string intro : {"\x1bP", "\x1b]52;c;", "\x1b_", "\x1b^", "\x1bX"}) {
    // The body is made of letters, so a decoder that gave up on the string halfway would show it
    // by reporting presses of A.
    std::string str = intro + std::string(100'000, 'A') + "\x07";
    for (char ch : str) {
      d.feed(static_cast<unsigned char>(ch), out);
      ASSERT_EQ(d.buffered(), 0u);
    }
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.idle());
  }
}

TEST(KeyDecoder, SplitSequenceStillDecodes) {
  // Bytes of one sequence in separate reads, with no timeout in between.
  const char* seqs[] = {"\x1b[1;5C", "\x1b[119;1:3u",   "\x1bOA", "\x1b[?62;22c",
                        "中",        "\x1bP1$r0m\x1b\\"};
  for (const char* seq : seqs) {
    // The sequence decoded in one piece is the reference for every split of it.
    std::string whole = run(seq);
    std::string_view s(seq);
    // Tries each inner boundary: the six bytes of ESC [1;5C are cut in five places, the three
    // bytes of the glyph in two. A cut at 1 leaves a bare ESC, which must wait and not be reported
    // as Escape yet.
    for (std::size_t cut = 1; cut < s.size(); ++cut) {
      KeyDecoder d;
      std::vector<KeyEvent> first = decode(d, s.substr(0, cut));
      EXPECT_TRUE(first.empty());
      EXPECT_FALSE(d.idle());
      EXPECT_EQ(describe(decode(d, s.substr(cut))), whole) << testing::PrintToString(seq);
      EXPECT_TRUE(d.idle());
    }
  }
}

// A bare ESC may be the Escape key or the first byte of an arrow, and only the passing of time can
// tell. The decoder has no clock of its own: it reports escape_pending(), and the caller decides
// when to call timeout().
TEST(KeyDecoder, LoneEscapeWaitsForTheTimeout) {
  KeyDecoder d;
  EXPECT_TRUE(decode(d, "\x1b").empty());
  EXPECT_TRUE(d.escape_pending());
  std::vector<KeyEvent> out;
  d.timeout(out);
  EXPECT_EQ(describe(out), "Esc");
  EXPECT_TRUE(d.idle());
  // After the timeout the next bytes are keys of their own.
  EXPECT_EQ(describe(decode(d, "w")), "W");
}

// Only a bare ESC becomes a key at the timeout. The last part also ends in ESC, but inside a
// string, where it may be half of the terminator, so it must neither count as pending nor come out
// as Escape.
TEST(KeyDecoder, TimeoutDropsAnUnfinishedSequence) {
  for (const char* part :
       {"\x1b[", "\x1b[1;5", "\x1bO", "\xe4\xb8", "\x1b]11;rgb:00", "\x1bP1$r\x1b"}) {
    KeyDecoder d;
    EXPECT_TRUE(decode(d, part).empty());
    EXPECT_FALSE(d.escape_pending());
    std::vector<KeyEvent> out;
    d.timeout(out);
    EXPECT_TRUE(out.empty()) << testing::PrintToString(part);
    EXPECT_TRUE(d.idle());
  }
}

}  // namespace
}  // namespace mzq
