// Level 1 (初探矩阵): the ways through on every difficulty, the fails, the
// throw-back and the kick, the key's flight and the story gate.
#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using Level1 = LevelTest;

// From the start to the door, the long way round by row 4 and column 8.
constexpr const char* to_door = "SSS DDDDD S DD SS AAA S AAAA";
constexpr const char* pity = "门看在你很努力的份上";
constexpr const char* kick = "你一脚向门踹去";
constexpr const char* angry = "门十分生气";
constexpr const char* brother = "原来这把钥匙是门失散多年的哥哥";

TEST_F(Level1, WaysThroughAndFails) {
  const std::vector<Way> ways = {
      // Easy: door, key at (1, 8), key at (6, 1), leave it at (1, 2), door.
      {"easy pity", 1,
       std::string(to_door) + "DDDD W DDD WWWWWW  SSSSSS AAA W AAAA  DDDD S S AAAA X", End::Clear,
       pity},
      {"easy caught key", 1,
       std::string(to_door) + "DDDD W DDD WWWWWW  SSSSSS AAA W AAAA  DDDD S DDD WWWWWW AAAAAA  A " +
           to_door + "X",
       End::Fail, brother},
      {"normal kick", 2, std::string(to_door) + "S AAAA X", End::Clear, kick},
      {"hard kick", 3, std::string(to_door) + "S AAAA X", End::Clear, kick},
      // Leaving row 7 by column 6 spoils the kick: the door is only stood on.
      {"normal kick spoiled", 2, std::string(to_door) + "D A S AAAA", End::Playing, nullptr},
      {"normal chase", 2, std::string(to_door) + "DDD WWWWWW  SSSSSS AAA W AAAA  DDDD S S AAAA X",
       End::Fail, angry},
      {"hard caught key", 3,
       std::string(to_door) + "DDD WWWWWW  SSSSSS AAA W AAAA  DDDD S DDD WWWWWW AAAAAA  A " +
           to_door + "X",
       End::Fail, brother},
  };
  // One step a key: a legacy terminal plays them as one that reports releases.
  for (KeyModel model : {KeyModel::held, KeyModel::press_only}) {
    try_ways(
        case1, 1, ways,
        [this](const Way& w, const Attempt& a) {
          if (w.end == End::Clear) {
            EXPECT_EQ(save_file()[1], 'a');
          }
          if (w.end == End::Fail) {
            EXPECT_TRUE(a.shows("\n按任意键返回首页\n"));
          }
        },
        model);
  }
}

TEST_F(Level1, FirstTouchOfTheDoorPlacesTheKey) {
  struct Case {
    int difficulty;
    int player_row;  // on the screen: hint, empty line, then grid rows
    const char* player_line;
  } cases[] = {
      {1, 10, "墙门"},         // easy: the player is left on the door, drawn over it
      {2, 9, "墙墙墙墙墙我"},  // normal: thrown back to (7, 5) in the same step
  };
  for (const Case& k : cases) {
    Attempt a = attempt(case1, k.difficulty, 0, to_door);
    const Screen& s = a.con->screen();
    EXPECT_EQ(s.text(0), "你没有钥匙打不开门,钥匙就在地图的某个角落,加油!");
    EXPECT_EQ(s.color_of(0, "你没有钥匙"), 13);
    EXPECT_EQ(s.text(3), "墙" + std::string(14, ' ') + "钥墙");  // the key on (1, 8)
    EXPECT_EQ(s.color_of(3, "钥"), 14);
    EXPECT_EQ(s.find("我"), k.player_row) << k.difficulty;
    if (k.difficulty == 1) {
      EXPECT_EQ(s.text(10).find("门"), std::string::npos);
    }
    if (k.difficulty == 2) {
      EXPECT_EQ(s.text(9).rfind(k.player_line, 0), 0u);
    }
  }
}

TEST_F(Level1, CaughtKeyLeavesTheGridAndTheHintTakesTwoLines) {
  c[1] = 1;
  c[2] = 1;
  press(con,
        std::string(to_door) + "DDDD W DDD WWWWWW  SSSSSS AAA W AAAA  DDDD S DDD WWWWWW AAAAAA");
  run([&] { case1(h); });
  EXPECT_EQ(con.screen().text(0), "你把钥匙成功制服了,快去开门吧!");
  EXPECT_EQ(con.screen().text(1), "钥匙:嘤嘤嘤,为我花生~");
  EXPECT_EQ(con.screen().text(2), "");
  EXPECT_EQ(con.screen().find("钥匙:嘤"), 1);
  EXPECT_EQ(con.screen().text(4).find("钥"), std::string::npos);
}

TEST_F(Level1, ChordDWithSMovesRightOnly) {
  c[2] = 1;
  press(con, "[DS]");
  run([&] { case1(h); });
  EXPECT_EQ(con.screen().text(3), "墙  我" + std::string(12, ' ') + "墙");
}

TEST_F(Level1, StoryGate) {
  const std::string opening = "你重重摔落在地上";
  // Next to clear with the story on: the intro, then the continue line
  // straight after the story's own line ends.
  press(con, "X ^Z");
  bool returned = false;
  run([&] {
    case1(h);
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(con.transcript().rfind(opening, 0), 0u);
  EXPECT_NE(con.transcript().find("惊天的秘密......\n\n按任意键继续游戏\n"), std::string::npos);

  // Story off: no intro.
  EXPECT_FALSE(attempt(case1, 2, 0, "^Z").shows(opening));
}

TEST_F(Level1, CtrlZLeavesAfterTheMove) {
  c[2] = 1;
  press(con, "[D^Z]");
  bool returned = false;
  run([&] {
    case1(h);
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(con.clears(), 2);  // the start and one step: no ending screen
  EXPECT_EQ(cs[1], 0);
}

}  // namespace
}  // namespace mzq::testing
