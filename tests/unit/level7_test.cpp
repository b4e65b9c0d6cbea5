// Level 7 (千万别手欠2(boss!)): the refusal without the gun, the overflow win,
// the slap, the rule-2 blow-up, the spike front and the monster's catch.
#include <string>
#include <vector>

#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

// Paths worked out from the grid and the monster's moves (it never lands on
// the player along them). A letter into a wall is a step that moves nothing.
const std::string kToYellow = "SSSDDDSDDDDSDSSDSDSDDSDSDSSDDDDWDSDSDSD";  // (13, 18)
const std::string kYellowTo1824 = "SDSDDDDDSSSS";
const std::string kYellowTo2026 = "SDSDDDDDDSDSSSSS";
const std::string kPlainTo1824 =  // no bullet on the way: the ammunition stays 0
    "SSSDDDSDDDDSDSSDSDSDDSDSDSSDDDDWDSDSDSSDSSDDDDDSSDSSDSSDSDSDDWWWWW";
constexpr const char* kClearText = "正当你为子弹变成负数而懊恼的时候";
constexpr const char* kSlapText = "规则突然变了一个颜色,你被boss一巴掌轰飞了出去";
constexpr const char* kSpikeText = "你被boss召唤的尖刺扎到了\n过关失败";
constexpr const char* kRule2Text = "你试图违反规则2使用自己的[能量手枪],结果它炸膛了";

class Level7 : public LevelTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    c[2] = 1;
    cs[1] = 6;
    shop[0] = 1;
  }
};

TEST_F(Level7, RefusesWithoutTheGun) {
  shop[0] = 0;
  cs[1] = 6;
  c[2] = 0;  // even with the story on, none is shown
  case7(h);
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "新·咕噜迷阵记");
  EXPECT_EQ(s.text(1), "温馨提示:");
  EXPECT_EQ(s.color_of(1, "温馨提示"), 8);
  EXPECT_EQ(s.text(2), "通过此关需要商品[能量弹枪],请先前往商店购买");
  EXPECT_EQ(s.color_of(2, "通过"), 12);
  EXPECT_EQ(s.color_of(3, "作者的提醒"), 13);
  EXPECT_EQ(con.color(), 7);
  EXPECT_EQ(con.now_ms(), 2000);
  EXPECT_EQ(con.waits(), 0);
  EXPECT_EQ(cs[1], 6);
}

TEST_F(Level7, OverflowWinsOnEveryDifficulty) {
  struct Case {
    int difficulty;
    std::string keys;
    const char* chord;
  } cases[] = {
      {1, kToYellow + kYellowTo1824, "^S"},
      {2, kToYellow + kYellowTo1824, "^S"},
      {3, kToYellow + kYellowTo1824, "^S"},
      {2, kToYellow + kYellowTo2026, "^A"},
  };
  for (const Case& k : cases) {
    const std::string keys = k.keys + " " + k.chord + " X";
    Attempt a = attempt(case7, k.difficulty, 6, keys, nullptr, [] {
      shop[0] = 1;
      coin = 5;
    });
    EXPECT_TRUE(a.returned);
    const std::string& t = a.transcript();
    EXPECT_NE(t.find(kClearText), std::string::npos) << k.difficulty << " " << k.chord;
    EXPECT_EQ(cs[1], 7);
    EXPECT_EQ(coin, 25);
    EXPECT_EQ(save_file(), out(25, 7, 0, ac, shop));
    // The drawing after the shot: the largest 64-bit value, the rule-2 line
    // again, and the whole map as light but for the player and the boss.
    std::size_t at = t.find("剩余弹药:9223372036854775807\n规则1:不要捡黄色的子弹!\n规则2:");
    ASSERT_NE(at, std::string::npos) << k.difficulty;
    std::string frame = t.substr(at, t.find(kClearText) - at);
    int light = 0;
    for (std::size_t i = frame.find("光"); i != std::string::npos; i = frame.find("光", i + 1))
      ++light;
    EXPECT_EQ(light, 25 * 30 - 2);
    EXPECT_NE(frame.find("怪"), std::string::npos);
    EXPECT_NE(frame.find("我"), std::string::npos);
  }
}

TEST_F(Level7, HeaderLinesFollowTheAmmunition) {
  press(con, kToYellow);
  run([&] { case7(h); });
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "剩余弹药:-2147483646");
  EXPECT_EQ(s.color_of(0, "剩余"), 13);
  EXPECT_EQ(s.text(1), "规则1:不要捡黄色的子弹!");
  EXPECT_EQ(s.text(2), "原来,黄色子弹里装的是退弹器,把你的子弹退成了负数(提示:按Ctrl+Z可以重开)");
  EXPECT_EQ(s.color_of(2, "原来"), 11);
  EXPECT_EQ(glyph(con.screen(), 3, 13, 18), "我");
}

TEST_F(Level7, StartShowsAFiveByFiveWindow) {
  press(con, "X");
  run([&] { case7(h); });
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "剩余弹药:0");
  EXPECT_EQ(s.text(2), "规则2:触发boss前,不要试图使用任何武器!");
  EXPECT_EQ(s.color_of(2, "规则2"), 10);
  EXPECT_EQ(glyph(con.screen(), 3, 0, 1), "门");
  EXPECT_EQ(glyph(con.screen(), 3, 0, 0), "墙");
  EXPECT_EQ(s.at(3, 0).color, 9);
  EXPECT_EQ(glyph(con.screen(), 3, 3, 2), "墙");
  EXPECT_EQ(glyph(con.screen(), 3, 3, 4), "?");
  EXPECT_EQ(glyph(con.screen(), 3, 4, 0), "?");
  // W into the door does not move the player.
  con.key("W");
  run([&] { case7(h); });
  EXPECT_EQ(glyph(con.screen(), 3, 1, 1), "我");
}

TEST_F(Level7, PlainShotGetsSlapped) {
  press(con, kPlainTo1824);
  con.key("^S");
  con.key("X");
  case7(h);
  EXPECT_TRUE(said(con, kSlapText));
  EXPECT_TRUE(said(con, "按任意键返回首页"));
  EXPECT_FALSE(said(con, kClearText));
  EXPECT_EQ(cs[1], 6);
  // The drawing before the slap: the boss moved to (1, 1), the player to
  // (23, 23) behind new walls, and rule 3 in bright red.
  std::size_t at = con.transcript().rfind("规则3:不要攻击boss!");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(colour_of(con, "规则3:不要攻击boss!"), 12);
  EXPECT_NE(con.transcript().find("剩余弹药:-1"), std::string::npos);
}

TEST_F(Level7, WeaponBeforeTheBossBlowsUpAndSendsThePlayerBack) {
  c[1] = 2;
  con.key("^S");  // moves to (2, 1), and is still down after the drawing
  con.key("X");   // the blow-up's key
  run([&] { case7(h); });
  EXPECT_TRUE(said(con, kRule2Text));
  EXPECT_TRUE(said(con, "按任意键继续游戏"));
  // The level goes on, from the start cell.
  EXPECT_EQ(glyph(con.screen(), 3, 1, 1), "我");
  EXPECT_EQ(con.screen().text(0), "剩余弹药:0");
}

TEST_F(Level7, SpikeFront) {
  struct Case {
    std::string keys;
    bool dead;
  } cases[] = {
      // Into the wake band at (14, 21); then waiting while the
      // front passes: the player's own cell is never turned into a spike.
      {kToYellow + "SDSDD" + std::string(22, 'X'), false},
      {kToYellow + "SDSDD" + std::string(22, 'X') + "A", true},
  };
  for (const Case& k : cases) {
    Attempt a = attempt(case7, 2, 6, k.keys, nullptr, [] { shop[0] = 1; });
    EXPECT_EQ(a.shows(kSpikeText), k.dead);
    EXPECT_TRUE(a.shows("刺"));
    EXPECT_EQ(cs[1], 6);
  }
}

// Once the boss wakes, the whole grid is in view; on easy and normal the
// monster is gone from it, on hard it goes on chasing.
TEST_F(Level7, TheWakeSendsTheMonsterAwayButOnHard) {
  for (int difficulty : {1, 2, 3}) {
    Attempt a = attempt(case7, difficulty, 6, kToYellow + "SDSDDX", nullptr, [] { shop[0] = 1; });
    const Screen& s = a.con->screen();
    ASSERT_EQ(s.text(3), "规则3:不要攻击boss!") << difficulty;
    int monsters = 0, bosses = 0;
    for (int r = 4; r < s.rows(); ++r) {
      for (int col = 0; col < s.cols(); ++col) {
        if (s.at(r, col).glyph != "怪") continue;
        (s.at(r, col).color == 4 ? bosses : monsters) += 1;
      }
    }
    EXPECT_EQ(bosses, 1) << difficulty;
    EXPECT_EQ(monsters, difficulty == 3 ? 1 : 0) << difficulty;
  }
}

TEST_F(Level7, CatchBeforeTheWakeRestartsAtRowThree) {
  c[1] = 2;
  press(con, "XXXXXXXXX");  // the monster comes along row 1 onto (1, 1)
  run([&] { case7(h); });
  EXPECT_TRUE(said(con, "你被怪物抓住了"));
  EXPECT_EQ(colour_of(con, "你被怪物抓住了"), 4);
  EXPECT_EQ(con.now_ms(), 2000);
  EXPECT_EQ(glyph(con.screen(), 3, 3, 1), "我");
  EXPECT_EQ(glyph(con.screen(), 3, 1, 1), " ");
}

}  // namespace
}  // namespace mzq::testing
