// Level 5 (天黑请闭眼): the ways through, the catch, the gun's blast, the
// view window and the monster's jumps, including its wrap past column 29.
#include <string>
#include <vector>

#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

class Level5 : public LevelTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    c[2] = 1;  // no intro story
    cs[1] = 4;
  }
};

// Paths worked out from the grid.
const std::string kToFlashlight = "SSSSSSS";
const std::string kToKey = "WWDDWWDWDDDWWDDD";
const std::string kToDoor = "AAASSDSDDWDWDWDDDDSSSSDDDWWWDDDDDSSSDDWWDDWW";
// Hard: take the key at (5, 10), then lead the waking monster along row 2
// until it has smashed (2, 27) and (2, 28).
const std::string kHardToKey = "DDDDDDSSDSDDS";
const std::string kHardChase = "WWDWDWDDDSDWDDDSDDSDDSDDSDDWDW";
const std::string kToWake = "DDDDDDSSDSDD";  // to (4, 10), above the wake zone
constexpr const char* kClearText = "在你的不懈努力下,终于找到了这个矩阵的出口";
constexpr const char* kCaughtText = "你被怪物抓住了";

TEST_F(Level5, WaysThroughAndTheCatch) {
  struct Case {
    int difficulty;
    std::string keys;
    bool cleared, caught;
  } cases[] = {
      {1, kToFlashlight + kToKey + kToDoor, true, false},
      {2, kToFlashlight + kToKey + kToDoor, true, false},
      {3, kHardToKey + kHardChase, true, false},
      // Hard: no flashlight and the key opens nothing, so the easy road ends at a wall.
      {3, kToFlashlight + kToKey + kToDoor, false, false},
      // Into the wake zone and one more step down: the monster jumps onto the player.
      {1, kToWake + "SS", false, true},
  };
  for (const Case& k : cases) {
    Attempt a = attempt(case5, k.difficulty, 4, k.keys + "X");  // X: the ending's key wait
    const std::string& t = a.transcript();
    EXPECT_EQ(t.find(kClearText) != std::string::npos, k.cleared) << k.difficulty << " " << k.keys;
    EXPECT_EQ(t.find(kCaughtText) != std::string::npos, k.caught) << k.difficulty << " " << k.keys;
    EXPECT_EQ(t.find("按下任意键返回首页") != std::string::npos, k.caught);
    EXPECT_EQ(cs[1], k.cleared ? 5 : 4);
    EXPECT_EQ(coin, k.cleared ? 10 : 0);
    EXPECT_EQ(ac[1], 0);  // a clear while chased is a plain clear
    if (k.cleared) {
      EXPECT_EQ(save_file(), out(10, 5, 0, ac, shop));
    }
  }
}

TEST_F(Level5, ViewWindowAndHeaderLines) {
  c[1] = 1;
  press(con, kToFlashlight);
  press(con, "X");
  run([&] { case5(h); });
  // After taking the flashlight: its line, then a radius of 3 around (8, 1).
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "你拾取了道具:手电筒x1,你可以看到更大范围内的物品了...");
  EXPECT_EQ(s.color_of(0, "你拾取了"), 13);
  EXPECT_EQ(glyph(con.screen(), 1, 8, 1), "我");
  EXPECT_EQ(glyph(con.screen(), 1, 5, 4), "墙");
  EXPECT_EQ(cell(con.screen(), 1, 5, 4).color, 10);
  EXPECT_EQ(glyph(con.screen(), 1, 4, 4), "?");
  EXPECT_EQ(glyph(con.screen(), 1, 8, 5), "?");
  EXPECT_EQ(glyph(con.screen(), 1, 7, 1), "墙");  // the passable wall looks like any other
  // The key (1, 10) is outside the window; the first drawing had no header at all.
  std::string first = con.transcript().substr(0, con.transcript().find('\n'));
  EXPECT_EQ(first, "墙墙墙" + std::string(54, '?'));
}

TEST_F(Level5, StartWindowWithTheGunLine) {
  shop[0] = 1;
  press(con, "X");
  run([&] { case5(h); });
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "看来你也不是第一次玩了,既然你已经买下了枪械,就快去和怪物决一死战吧!");
  EXPECT_EQ(s.color_of(0, "看来"), 11);
  EXPECT_EQ(glyph(con.screen(), 1, 1, 1), "我");
  EXPECT_EQ(glyph(con.screen(), 1, 2, 2), "墙");
  EXPECT_EQ(glyph(con.screen(), 1, 0, 3), "?");
  EXPECT_EQ(glyph(con.screen(), 1, 3, 1), "?");
}

TEST_F(Level5, HardKeyWakesTheMonsterAndWidensTheView) {
  c[1] = 3;
  press(con, kHardToKey);
  press(con, "X");
  run([&] { case5(h); });
  const Screen& s = con.screen();
  // The monster line wins over the key line; radius 5 shows the monster (8, 10)
  // after its first jump to (6, 10).
  EXPECT_EQ(s.text(0), "你发现了一只怪物,怪物也发现了你...");
  EXPECT_EQ(glyph(con.screen(), 1, 5, 10), "我");
  EXPECT_EQ(glyph(con.screen(), 1, 6, 10), "怪");
  EXPECT_EQ(glyph(con.screen(), 1, 7, 10), " ");  // cleared as it jumped across
  EXPECT_EQ(glyph(con.screen(), 1, 8, 10), " ");
  EXPECT_EQ(glyph(con.screen(), 1, 0, 15), "墙");
  EXPECT_EQ(glyph(con.screen(), 1, 0, 16), "?");
}

TEST_F(Level5, NormalClosesTheRowEightWayToTheFlashlight) {
  for (int difficulty : {1, 2}) {
    Attempt a = attempt(case5, difficulty, 4, "SSSDDSSDSSAAA X");
    // Easy reaches the flashlight (8, 1); normal is stopped by the new wall (8, 2).
    EXPECT_EQ(a.con->screen().find("你拾取了道具:手电筒x1") != -1, difficulty == 1);
  }
}

// The gun: a shot from two cells hits, from one cell the chord's move lands
// on the monster and misses; without the gun a chord only moves.
TEST_F(Level5, ShotsAndTheBlast) {
  const std::string before_right =
      kHardToKey + kHardChase.substr(0, 17);                           // (2, 20), monster (2, 22)
  const std::string before_up = kHardToKey + kHardChase.substr(0, 8);  // (1, 14), monster (0, 14)
  struct Case {
    int difficulty, gun;
    std::string keys;
    const char* chord;
    bool blast;
  } cases[] = {
      {3, 1, before_right, "^D", true},         // two cells: move to (2, 21), then in range
      {3, 1, before_right + "D", "^A", false},  // one cell: the move lands on the monster
      {3, 0, before_right, "^D", false},        // no gun: only the move
      {3, 1, before_up, "^W", true},            // row 0 above: the move is out of bounds
      {1, 1, kToWake + "S", "^S", true},        // three cells, the move brings it to two
  };
  for (const Case& k : cases) {
    // After the chord: the blast ring's drawing, then the ending's key.
    Attempt a =
        attempt(case5, k.difficulty, 4, k.keys + k.chord + "XX", nullptr, [&] { shop[0] = k.gun; });
    const std::string& t = a.transcript();
    const bool blasted = t.find("你用能量弹枪发射的能量光束炸毁了整个矩阵") != std::string::npos;
    EXPECT_EQ(blasted, k.blast) << k.keys << " " << k.chord;
    EXPECT_EQ(coin, k.blast ? 10 : 0) << k.chord;
    EXPECT_EQ(ac[2], k.blast ? 1 : 0) << k.chord;
    EXPECT_EQ(cs[1], 4);
    EXPECT_FALSE(has_save_file());
    // The blast is an ending of the level's own, with its reward: a clear.
    EXPECT_EQ(a.told().back() == "clear", k.blast) << k.chord;
    if (k.blast) {
      std::string row;
      for (int i = 0; i < 30; ++i) row += "炸";
      EXPECT_NE(t.find(row + "\n"), std::string::npos);
      EXPECT_NE(t.find("恭喜获得:[金币]x10"), std::string::npos);
    }
  }
}

TEST_F(Level5, BlastRingIsDrawn) {
  c[1] = 1;
  shop[0] = 1;
  press(con, kToWake + "S");
  con.key("^S");  // from (5, 10) to (6, 10); the monster (8, 10) is two below
  run([&] { case5(h); });
  // The ring around (8, 10) in bright cyan, the monster in its middle.
  const int top = 2;  // the monster line and the gun line
  EXPECT_EQ(con.screen().text(0), "你发现了一只怪物,怪物也发现了你...");
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      EXPECT_EQ(glyph(con.screen(), top, 8 + dr, 10 + dc), "光") << dr << " " << dc;
      EXPECT_EQ(cell(con.screen(), top, 8 + dr, 10 + dc).color, 11);
    }
  }
  EXPECT_EQ(glyph(con.screen(), top, 8, 10), "怪");
  EXPECT_EQ(glyph(con.screen(), top, 6, 10), "我");
}

TEST_F(Level5, EveryBlastPaysAgainAndLeavesProgress) {
  c[1] = 1;
  shop[0] = 1;
  for (int visit = 1; visit <= 2; ++visit) {
    cs[1] = visit == 1 ? 4 : 6;  // before its clear and on a replay
    press(con, kToWake + "S");
    con.key("^S").key("X").key("X");
    case5(h);
    EXPECT_EQ(coin, 10 * visit);
    EXPECT_EQ(ac[2], 1);
    EXPECT_EQ(cs[1], visit == 1 ? 4 : 6);
  }
  EXPECT_FALSE(has_save_file());
}

// Standing on the monster at (2, 28) sends it to column 30, which is cell
// (3, 0): it comes back to column 28, not 27 or 29.
TEST_F(Level5, MonsterWrapsPastColumnTwentyNine) {
  c[1] = 3;
  const std::string onto_monster = kHardToKey + kHardChase.substr(0, 29);  // (2, 28)
  press(con, onto_monster);
  run([&] { case5(h); });
  EXPECT_EQ(glyph(con.screen(), 1, 2, 28), "我");
  EXPECT_EQ(glyph(con.screen(), 1, 2, 29), " ");  // jumped across and cleared, not landed on
  EXPECT_FALSE(said(con, kCaughtText));

  // Waiting lets it jump back from column 30 onto the player.
  EXPECT_TRUE(attempt(case5, 3, 4, onto_monster + "X").shows(kCaughtText));
}

TEST_F(Level5, ChordWithLeaveMovesThenLeaves) {
  c[1] = 1;
  con.key("S^Z");
  case5(h);
  EXPECT_FALSE(said(con, kClearText));
  EXPECT_EQ(cs[1], 4);
  EXPECT_EQ(con.waits(), 1);
}

}  // namespace
}  // namespace mzq::testing
