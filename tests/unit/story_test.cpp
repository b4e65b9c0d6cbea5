// The typewriter: what it writes, how long it takes, Ctrl+Z cutting it short.
#include "game_test.h"

namespace mzq::testing {
namespace {

using Story = GameTest;

TEST_F(Story, TypesTextWithLineBreaksAndTiming) {
  struct Case {
    const char* text;
    std::string shown;
    std::int64_t ms;
  } cases[] = {
      {"你 好", "你\n好\n", 150},  // five GBK bytes
      {"*", "\n", 2030},
      {"a  b", "a\n\nb\n", 120},  // two blanks: an empty line
      {"", "\n", 0},
      {"ab*c", "abc\n", 4 * 30 + 2000},
  };
  for (const Case& k : cases) {
    std::size_t before = con.mark();
    std::int64_t start = con.now_ms();
    print(Msgid(k.text), h);
    EXPECT_EQ(con.transcript_since(before), k.shown) << k.text;
    EXPECT_EQ(con.now_ms() - start, k.ms) << k.text;
    EXPECT_EQ(con.color(), 7);
  }
}

TEST_F(Story, TextIsBrightMagenta) {
  print(N_("矩阵"), h);
  ASSERT_FALSE(con.runs().empty());
  EXPECT_EQ(con.runs().front().color, 13);
  EXPECT_EQ(con.runs().front().text, "矩阵");
}

TEST_F(Story, HeldCtrlZWritesOnlyTheFirstByte) {
  con.key("^Z");
  con.wait_key();  // Ctrl+Z is down before the call
  print(N_("ab cd"), h);
  EXPECT_EQ(con.transcript(), "a");
  EXPECT_EQ(con.color(), 7);
  EXPECT_EQ(con.now_ms(), 30);
}

TEST_F(Story, CtrlZArrivingMidwayStopsThere) {
  con.key_at(95, "^Z");  // polled after the fourth byte (at 120 ms)
  print(N_("abcdefg"), h);
  EXPECT_EQ(con.transcript(), "abcd");
  // A glyph is written whole even when the skip falls between its two bytes.
  ScriptedConsole other;
  set_current(&other);
  other.key_at(40, "^Z");
  print(N_("你好"), Handle(&other));
  EXPECT_EQ(other.transcript(), "你");
  EXPECT_EQ(other.now_ms(), 60);
}

TEST_F(Story, CtrlZTappedEarlyInAPauseIsReleasedByItsEndButStaysInTheInput) {
  con.key_at(100, "^Z");  // during the 2 s of "*": released long before the test after it
  print(N_("*ab"), h);
  EXPECT_EQ(con.transcript(), "ab\n");
  con.wait_key();  // it still ends the next key wait, and is not down there
  EXPECT_TRUE(con.script_done());
  EXPECT_FALSE(exit());
}

TEST_F(Story, TimeSpentDrawingIsNotAdded) {
  // Deadlines run from the start, so a passage never takes longer than its sum.
  struct SlowConsole : ScriptedConsole {
    void write(std::string_view t) override {
      ScriptedConsole::write(t);
      sleep_ms(10);
    }
  } slow;
  set_current(&slow);
  print(N_("abcdef"), Handle(&slow));
  EXPECT_EQ(slow.now_ms(), 6 * 30 + 10);  // the last write's 10 ms falls after the final deadline
}

}  // namespace
}  // namespace mzq::testing
