// Level 6 (防不胜防!): the ways through, the hidden traps, the monster's
// spikes, the elevator ride, and leaving a level whose start cell is a spike.
#include <string>

#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

class Level6 : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    c[2] = 1;  // no intro story
    cs[1] = 5;
  }
  void press(const std::string& keys) {
    for (char k : keys) con.key(std::string(1, k));
  }
  std::string glyph(int r, int col) const { return con.screen().at(r, 2 * col).glyph; }
  int color(int r, int col) const { return con.screen().at(r, 2 * col).color; }
  int count(const char* text) const {
    int n = 0;
    for (std::size_t i = con.transcript().find(text); i != std::string::npos;
         i = con.transcript().find(text, i + 1))
      ++n;
    return n;
  }
};

const std::string kEasyWay = "SSSDDDSSASSDDDDDDDDDS";
const std::string kNormalWay = "DDDDWDDDSSAS";
constexpr const char* kDeath = "你被突然出现的尖刺扎成了刺猬";

TEST_F(Level6, WaysThroughEndInTheElevator) {
  struct Case {
    int difficulty;
    std::string keys;
    bool cleared;
  } cases[] = {
      {1, kEasyWay, true},
      {2, kNormalWay, true},
      {1, kNormalWay, false},  // no hidden step on easy: W from (1, 5) is a wall
  };
  for (const Case& k : cases) {
    Attempt a = attempt(case6, k.difficulty, 5, k.keys + "X");
    EXPECT_EQ(cs[1], k.cleared ? 6 : 5) << k.difficulty << " " << k.keys;
    EXPECT_EQ(coin, k.cleared ? 10 : 0);
    if (k.cleared) {
      EXPECT_EQ(save_file(), out(10, 6, 0, ac, shop));
      // The last frame: the player at the bottom of the shaft, the door above.
      const Screen& s = a.con->screen();
      EXPECT_EQ(s.at(13, 24).glyph, "我");
      EXPECT_EQ(s.at(12, 24).glyph, "门");
      EXPECT_EQ(s.at(13, 22).glyph, "墙");
      EXPECT_EQ(s.at(13, 22).color, 9);
      EXPECT_EQ(s.at(9, 24).glyph, "墙");
      EXPECT_EQ(s.at(9, 24).color, 10);
      // Passable walls and spikes are drawn as floor, so rows keep their width.
      EXPECT_EQ(s.at(8, 6).glyph, " ");
      EXPECT_EQ(s.at(8, 28).glyph, "墙");
      EXPECT_EQ(s.text().find("怪"), std::string::npos);  // no monster in the ride
      EXPECT_TRUE(a.con->script_done());
    }
  }
}

TEST_F(Level6, ElevatorRideTakesThreeFramesAndNoText) {
  c[1] = 1;
  press(kEasyWay);
  con.key("X");
  case6(h);
  EXPECT_EQ(con.now_ms(), 3000);   // a second for each frame
  EXPECT_EQ(count("我"), 21 + 3);  // a drawing before each move, then the three frames
  EXPECT_EQ(con.transcript().find("按任意键"), std::string::npos);
}

TEST_F(Level6, SpikeBelowTheTopDoor) {
  c[1] = 1;
  press("DDDDD");  // onto (1, 6)
  con.key("^Z");   // the death's key: off hard it is not a leave
  bool left = false;
  run([&] {
    case6(h);
    left = true;
  });
  EXPECT_FALSE(left);
  EXPECT_EQ(count(kDeath), 1);
  // Back on the start cell, with the spike still there.
  EXPECT_EQ(glyph(1, 1), "我");
  EXPECT_EQ(glyph(1, 6), "刺");
  EXPECT_EQ(color(1, 6), 8);
}

TEST_F(Level6, TrapsAndBlockedMoves) {
  struct Case {
    int difficulty;
    std::string keys;
    int row, col;  // where the player stands on the last drawing
    const char* note;
  } cases[] = {
      {1, "SSSDDDDDDDSSAAS", 6, 6, "row 7 pushes back"},
      {1, "SSSDSSDSSDDDDDDDDS", 8, 11, "S blocked by the elevator wall (9, 11)"},
      {1, "DDDDW", 1, 5, "easy: the top wall holds"},
      {2, "DDDDW", 0, 5, "normal: the hidden step"},
      {2, "DDDDWD", 6, 11, "the top door leads to (6, 11)"},
  };
  for (const Case& k : cases) {
    Attempt a = attempt(case6, k.difficulty, 5, k.keys);
    EXPECT_EQ(a.con->screen().at(k.row, 2 * k.col).glyph, "我") << k.note;
  }
}

TEST_F(Level6, PushBackFromRowSevenClosesIt) {
  c[1] = 1;
  press("SSSDDDDDDDSSAAS");
  run([&] { case6(h); });
  EXPECT_EQ(glyph(6, 6), "我");
  for (int col = 5; col <= 7; ++col) EXPECT_EQ(glyph(7, col), "墙") << col;
  EXPECT_EQ(glyph(6, 5), " ");
}

TEST_F(Level6, NormalMonsterJumpsDiagonallyAndPlantsSpikes) {
  c[1] = 2;
  press("XX");  // the player (1, 1) stays above and left of it
  run([&] { case6(h); });
  EXPECT_EQ(glyph(2, 5), "怪");
  EXPECT_EQ(color(2, 5), 12);
  EXPECT_EQ(glyph(4, 7), "刺");  // where it landed first
  EXPECT_EQ(glyph(6, 9), " ");   // nothing where it started
  EXPECT_EQ(count(kDeath), 0);
}

TEST_F(Level6, EasyHasNoMonster) {
  c[1] = 1;
  press("XXX");
  run([&] { case6(h); });
  EXPECT_EQ(con.transcript().find("怪"), std::string::npos);
  EXPECT_EQ(con.transcript().find("刺"), std::string::npos);
}

// On hard the spike cross of a monster at (2, 1) covers the start cell: every
// death puts the player back on a spike, and Ctrl+Z must still leave.
TEST_F(Level6, HardStartCellSpikeStaysLeavable) {
  struct Case {
    const char* after_death;
    int deaths;
  } cases[] = {{"^Z", 1}, {"X", 4}};
  for (const Case& k : cases) {
    reset_state();
    c[1] = 3;
    c[2] = 1;
    cs[1] = 5;
    ScriptedConsole local;
    set_current(&local);
    Handle lh(&local);
    // Waiting: (4, 7), (2, 5), (0, 3) whose cross reaches row -1, then (2, 1).
    local.keys({"X", "X", "X", "X"});
    if (std::string(k.after_death) == "^Z") {
      local.key("^Z");
      case6(lh);  // returns
    } else {
      local.keys({"X", "X", "X"});
      run([&] { case6(lh); });
    }
    const std::string& t = local.transcript();
    int n = 0;
    for (std::size_t i = t.find(kDeath); i != std::string::npos; i = t.find(kDeath, i + 1)) ++n;
    EXPECT_EQ(n, k.deaths) << k.after_death;
    EXPECT_EQ(cs[1], 5);
    set_current(&con);
  }
}

TEST_F(Level6, LeaveComesBeforeTheMove) {
  c[1] = 1;
  press("DDDD");
  con.key("D^Z");  // would step onto (1, 6)
  case6(h);
  EXPECT_EQ(count(kDeath), 0);
  EXPECT_EQ(con.waits(), 5);
}

}  // namespace
}  // namespace mzq::testing
