// Every level's clear, first and again. The first clear of the next level to
// clear raises progress, pays and saves; a replay (story on) shows no intro
// and raises, pays and saves nothing. Level 2's door and level 6's ride keep
// these books themselves rather than through the shared clear screen.
#include <filesystem>
#include <string>

#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using Clears = GameTest;

const std::string kToYellow = "SSSDDDSDDDDSDSSDSDSDDSDSDSSDDDDWDSDSDSD";

TEST_F(Clears, FirstClearPaysAndSavesAReplayNothing) {
  struct Way {
    const char* name;
    void (*level)(Handle);
    int number, difficulty;
    std::string keys;
    const char* typed;
    const char* shown;  // a line of the clear ("" where the ride says nothing)
    const char* intro;
    int coins;
  } ways[] = {
      {"1 kick", case1, 1, 2, "SSS DDDDD S DD SS AAA S AAAA S AAAA X", nullptr, "你一脚向门踹去",
       "你重重摔落在地上", 10},
      {"2 hole", case2, 2, 2, "SSSSSSSS X T X  D X", nullptr, "你发现墙上有一个洞",
       "你的头上出现了一个提示", 10},
      {"2 door", case2, 2, 3, "SSSSSSSS X T X  K I L L X  S X X", nullptr, "你发现规则的颜色不对",
       "你的头上出现了一个提示", 10},
      {"3 code", case3, 3, 1, "SS X  S DD S DDD S DDDD  AAAA SSS AAAA S A", "371",
       "你输完密码,石头上突然出现一条裂痕", "密码游戏,都玩过吧?", 10},
      {"4 kill", case4, 4, 2, "D D E 2 A K X", nullptr, "你气愤地输入了/kill指令",
       "你发现自己居然回到了自己的房间里", 10},
      {"5 door", case5, 5, 1,
       "SSSSSSS WWDDWWDWDDDWWDDD AAASSDSDDWDWDWDDDDSSSSDDDWWWDDDDDSSSDDWWDDWW X", nullptr,
       "在你的不懈努力下,终于找到了这个矩阵的出口", "你来到了一个黑暗的空间", 10},
      {"6 ride", case6, 6, 1, "SSSDDDSSASSDDDDDDDDDS X", nullptr, "", "你从黑暗里冲了出来", 10},
      {"7 overflow", case7, 7, 2, kToYellow + "SDSDDDDDSSSS ^S X", nullptr,
       "正当你为子弹变成负数而懊恼的时候", "你乘坐电梯来到了下一个矩阵", 20},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    auto gun = [] { shop[0] = 1; };
    Attempt first = attempt(w.level, w.difficulty, w.number - 1, w.keys, w.typed, gun);
    EXPECT_TRUE(first.returned);
    EXPECT_TRUE(first.con->script_done());
    EXPECT_TRUE(first.shows(w.shown));
    EXPECT_TRUE(first.shows("恭喜获得:[金币]x" + std::to_string(w.coins) + "\n"));
    EXPECT_EQ(cs[1], w.number);
    EXPECT_EQ(coin, w.coins);
    EXPECT_EQ(save_file(), out(w.coins, w.number, 0, ac, shop));

    Attempt again = attempt(w.level, w.difficulty, w.number, w.keys, w.typed, [&] {
      gun();
      c[2] = 0;  // story on: still no intro, the level is not the next to clear
    });
    EXPECT_TRUE(again.returned);
    EXPECT_TRUE(again.con->script_done());
    EXPECT_TRUE(again.shows(w.shown));
    EXPECT_FALSE(again.shows(w.intro));
    EXPECT_FALSE(again.shows("恭喜获得"));
    EXPECT_EQ(cs[1], w.number);
    EXPECT_EQ(coin, 0);
    EXPECT_FALSE(has_save_file());
  }
}

TEST_F(Clears, AFirstClearWhoseSaveCannotBeWrittenSaysSo) {
  // As on the hub: the code is shown in red, so the player can note it.
  Attempt a = attempt(case1, 2, 0, "SSS DDDDD S DD SS AAA S AAAA S AAAA X", nullptr,
                      [] { std::filesystem::create_directory(kSaveFile); });
  EXPECT_TRUE(a.returned);
  EXPECT_EQ(cs[1], 1);
  std::string line = "存档文件无法写入,请记下存档码:" + out(10, 1, 0, ac, shop);
  int row = a.con->screen().find(line);
  ASSERT_GE(row, 0);
  EXPECT_EQ(a.con->screen().color_of(row, line), 12);
}

}  // namespace
}  // namespace mzq::testing
