// Level 2 (千万别手欠!): the three rules, their trick ways past, and the fails.
#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using Level2 = LevelTest;

// Down the left column through the walls of the wrong colour to (9, 1).
constexpr const char* down_left = "SSSSSSSS X";

TEST_F(Level2, WaysThroughAndFails) {
  const std::vector<Way> ways = {
      {"easy phantom, tp, hole", 1, "W X  T X  D X", End::Clear, "你发现墙上有一个洞"},
      {"normal hollow walls, tp, hole", 2, std::string(down_left) + "T X  D X", End::Clear,
       "你发现墙上有一个洞"},
      {"hard kill, door", 3, std::string(down_left) + "T X  K I L L X  S X X", End::Clear,
       "你发现规则的颜色不对"},
      {"left on the start cell", 2, "A X", End::Fail, "你试图打破规则向左走"},
      {"D and A together", 1, "[DA] X", End::Fail, "你试图打破规则向左走"},
      {"right in rule 2", 1, "W X  D X", End::Fail, "你试图打破规则向右走"},
      {"easy door", 1, "W X  T X  S X", End::Fail, "托马斯回旋\n过关失败"},
      {"normal door", 2, std::string(down_left) + "T X  S X", End::Fail, "托马斯回旋\n过关失败"},
      // Hard: T is refused, a second K spoils /kill, the hole is walled up.
      {"hard K twice", 3, std::string(down_left) + "T X  K K I L L", End::Playing,
       "作者开了防作弊系统"},
      {"hard no hole", 3, std::string(down_left) + "K I L L X  D", End::Playing, nullptr},
  };
  try_ways(case2, 2, ways, [](const Way& w, const Attempt& a) {
    if (w.end == End::Fail) {
      EXPECT_TRUE(a.shows("\n按任意键回到首页\n"));
    }
  });
}

TEST_F(Level2, HardDoorClearWaitsTwice) {
  c[1] = 3;
  c[2] = 1;
  cs[1] = 1;
  press(con, std::string(down_left) + "T X  K I L L X");
  run([&] { case2(h); });
  // Rule 3 on hard is drawn in red: the hint that may be broken.
  EXPECT_EQ(con.screen().text(0), "任务3:不要进门!");
  EXPECT_EQ(con.screen().color_of(0, "任务3"), 4);
  EXPECT_EQ(con.screen().text(11), "墙                  我墙");  // (9, 10), the hole walled up

  Attempt door = attempt(case2, 3, 1, std::string(down_left) + "T X  K I L L X  S X");
  EXPECT_FALSE(door.returned);  // the second wait, after the award, is still to come
  EXPECT_EQ(cs[1], 2);
  const std::string& t = door.transcript();
  EXPECT_LT(t.find("\n通关成功,按任意键回到首页\n"), t.find("恭喜获得:[金币]x10"));
}

TEST_F(Level2, RuleTwoBumpsAndEasyColumnIsClosed) {
  c[1] = 1;
  c[2] = 1;
  cs[1] = 1;
  // Easy: S from the start is stopped by the closed left column.
  press(con, "S");
  run([&] { case2(h); });
  EXPECT_EQ(con.screen().text(3).rfind("墙我", 0), 0u);
  EXPECT_EQ(con.screen().text(4).rfind("墙墙", 0), 0u);

  // Rule 2: A bumps and never moves; S bumps against the wall below (9, 1).
  Attempt bump = attempt(case2, 1, 1, "W X  A X  S X");
  const std::string& t = bump.transcript();
  std::size_t first = t.find("你得意极了");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(t.find("你得意极了", first + 1), std::string::npos);
  EXPECT_EQ(bump.con->screen().text(0), "任务2:不要向右走!(提示:和MC指令有关)");
  EXPECT_EQ(bump.con->screen().text(11).rfind("墙我", 0), 0u);  // still on (9, 1)
}

TEST_F(Level2, TpFromHigherUpLandsInTheWallAndWalksOut) {
  // Normal, rule 2: W still climbs the left column and S over floor does
  // nothing; T then puts the player inside the wall (8, 10), and rule 3's
  // moves test only the target cell.
  c[1] = 2;
  c[2] = 1;
  cs[1] = 1;
  press(con, std::string(down_left) + "W S");
  run([&] { case2(h); });
  EXPECT_EQ(con.screen().text(10).rfind("墙我", 0), 0u);  // (8, 1)

  Attempt tp = attempt(case2, 2, 1, std::string(down_left) + "W S T X");
  EXPECT_EQ(tp.con->screen().text(0), "任务3:不要进门!");
  EXPECT_EQ(tp.con->screen().text(10), "墙  墙墙墙墙墙墙墙墙我墙");
  Attempt out = attempt(case2, 2, 1, std::string(down_left) + "W S T X W");
  EXPECT_EQ(out.con->screen().text(9), "墙" + std::string(18, ' ') + "我墙");
  EXPECT_EQ(out.con->screen().text(10), "墙  墙墙墙墙墙墙墙墙墙墙");
}

}  // namespace
}  // namespace mzq::testing
