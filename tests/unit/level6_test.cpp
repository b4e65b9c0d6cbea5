// Level 6 (防不胜防!): the ways through, the hidden traps, the monster's
// spikes, the elevator ride, and leaving a level whose start cell is a spike.
#include <string>
#include <vector>

#include "console/text.h"
#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

class Level6 : public LevelTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    c[2] = 1;  // no intro story
    cs[1] = 5;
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
  press(con, kEasyWay);
  con.key("X");
  case6(h);
  EXPECT_EQ(con.now_ms(), 3000);             // a second for each frame
  EXPECT_EQ(times_said(con, "我"), 21 + 3);  // a drawing before each move, then the three frames
  EXPECT_EQ(con.transcript().find("按任意键"), std::string::npos);
}

TEST_F(Level6, ElevatorGoesDownFrameByFrame) {
  // A replay: nothing is said after the ride, so its three frames end the text.
  c[1] = 1;
  cs[1] = 6;
  press(con, kEasyWay);
  con.key("X");
  case6(h);
  // Each frame's rows 9 to 13 at columns 11 to 13, a cell a glyph ("  " floor).
  std::vector<std::string> lines;
  const std::string& t = con.transcript();
  for (std::size_t at = 0, end; (end = t.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(t.substr(at, end - at));
  ASSERT_GE(lines.size(), 45u);
  auto cells = [](const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t len = line[i] == ' ' ? 2 : utf8_length(line, i);
      out.push_back(line.substr(i, len));
      i += len;
    }
    return out;
  };
  std::vector<std::string> shafts;
  for (int frame = 0; frame < 3; ++frame) {
    std::string shaft;
    for (int r = 9; r <= 13; ++r) {
      const std::vector<std::string> row = cells(lines[lines.size() - 45 + 15 * frame + r]);
      for (int col = 11; col <= 13; ++col) shaft += row.at(col);
      shaft += "|";
    }
    shafts.push_back(shaft);
  }
  const std::vector<std::string> want = {
      "墙墙墙|墙门墙|墙我墙|墙  墙|墙墙墙|",
      "墙墙墙|      |墙门墙|墙我墙|墙  墙|",
      "墙墙墙|      |      |墙门墙|墙我墙|",
  };
  EXPECT_EQ(shafts, want);
}

TEST_F(Level6, SpikeBelowTheTopDoor) {
  c[1] = 1;
  press(con, "DDDDD");  // onto (1, 6)
  con.key("^Z");        // the death's key: off hard it is not a leave
  bool left = false;
  run([&] {
    case6(h);
    left = true;
  });
  EXPECT_FALSE(left);
  EXPECT_EQ(times_said(con, kDeath), 1);
  // Back on the start cell, with the spike still there.
  EXPECT_EQ(glyph(con.screen(), 0, 1, 1), "我");
  EXPECT_EQ(glyph(con.screen(), 0, 1, 6), "刺");
  EXPECT_EQ(cell(con.screen(), 0, 1, 6).color, 8);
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
  press(con, "SSSDDDDDDDSSAAS");
  run([&] { case6(h); });
  EXPECT_EQ(glyph(con.screen(), 0, 6, 6), "我");
  for (int col = 5; col <= 7; ++col) EXPECT_EQ(glyph(con.screen(), 0, 7, col), "墙") << col;
  EXPECT_EQ(glyph(con.screen(), 0, 6, 5), " ");
}

TEST_F(Level6, NormalMonsterJumpsDiagonallyAndPlantsSpikes) {
  c[1] = 2;
  press(con, "XX");  // the player (1, 1) stays above and left of it
  run([&] { case6(h); });
  EXPECT_EQ(glyph(con.screen(), 0, 2, 5), "怪");
  EXPECT_EQ(cell(con.screen(), 0, 2, 5).color, 12);
  EXPECT_EQ(glyph(con.screen(), 0, 4, 7), "刺");  // where it landed first
  EXPECT_EQ(glyph(con.screen(), 0, 6, 9), " ");   // nothing where it started
  EXPECT_EQ(times_said(con, kDeath), 0);
}

// On hard each landing plants a cross of four spikes around the monster.
TEST_F(Level6, HardMonsterPlantsEveryArmOfItsCross) {
  c[1] = 3;
  press(con, "XX");  // it lands on (4, 7), then on (2, 5)
  run([&] { case6(h); });
  EXPECT_EQ(glyph(con.screen(), 0, 2, 5), "怪");
  const int arms[][2] = {{3, 7}, {5, 7}, {4, 6}, {4, 8}, {1, 5}, {3, 5}, {2, 4}, {2, 6}};
  for (const auto& at : arms)
    EXPECT_EQ(glyph(con.screen(), 0, at[0], at[1]), "刺") << at[0] << ", " << at[1];
  EXPECT_EQ(glyph(con.screen(), 0, 4, 7), " ");  // not where it stood
  EXPECT_EQ(times_said(con, kDeath), 0);
}

TEST_F(Level6, EasyHasNoMonster) {
  c[1] = 1;
  press(con, "XXX");
  run([&] { case6(h); });
  EXPECT_EQ(con.transcript().find("怪"), std::string::npos);
  EXPECT_EQ(con.transcript().find("刺"), std::string::npos);
}

// On hard the spike cross of a monster at (2, 1) covers the start cell: every
// death puts the player back on a spike, and Ctrl+Z must still leave.
TEST_F(Level6, HardStartCellSpikeStaysLeavable) {
  struct Case {
    const char* keys;  // waiting: (4, 7), (2, 5), (0, 3) whose cross reaches row -1, then (2, 1)
    int deaths;
    bool left;
  } cases[] = {{"XXXX ^Z", 1, true}, {"XXXX XXX", 4, false}};
  for (const Case& k : cases) {
    Attempt a = attempt(case6, 3, 5, k.keys);
    EXPECT_EQ(times_said(*a.con, kDeath), k.deaths) << k.keys;
    EXPECT_EQ(a.returned, k.left) << k.keys;
    EXPECT_EQ(cs[1], 5);
  }
}

TEST_F(Level6, LeaveComesBeforeTheMove) {
  c[1] = 1;
  press(con, "DDDD");
  con.key("D^Z");  // would step onto (1, 6)
  case6(h);
  EXPECT_EQ(times_said(con, kDeath), 0);
  EXPECT_EQ(con.waits(), 5);
}

}  // namespace
}  // namespace mzq::testing
