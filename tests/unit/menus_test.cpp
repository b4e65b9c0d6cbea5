// The chapter menus: level lines, lock rules and colours, the key chain, the
// start screen and the return to the hub after one level.
#include "game_test.h"
#include "hub/screens.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using Menus = GameTest;

struct Line {
  const char* text;
  int color;
};

TEST_F(Menus, LevelLinesFollowProgressAndNameDisplay) {
  struct Case {
    int progress, names;
    Line lines[7];
    const char* challenge;
  } cases[] = {
      {0,
       0,
       {{"第一关:初探矩阵(冒险中)", 12},
        {"第二关:暂未解锁", 8},
        {"第三关:暂未解锁", 8},
        {"第四关:暂未解锁", 8},
        {"第五关:暂未解锁", 8},
        {"第六关:暂未解锁", 8},
        {"第七关:暂未解锁", 8}},
       "挑战关卡I:暂未制作,敬请期待!"},
      {0,
       1,
       {{"第一关:初探矩阵(冒险中)", 12},
        {"第二关:千万别手欠!", 8},
        {"第三关:我的密码!", 8},
        {"第四关:两面夹击", 8},
        {"第五关:天黑请闭眼", 8},
        {"第六关:防不胜防!", 8},
        {"第七关:千万别手欠2(boss!)", 8}},
       "挑战关卡I:拼手速大战!(敬请期待)"},
      {3,
       0,
       {{"第一关:初探矩阵", 10},
        {"第二关:千万别手欠!", 10},
        {"第三关:我的密码!", 10},
        {"第四关:两面夹击(冒险中)", 12},
        {"第五关:暂未解锁", 8},
        {"第六关:暂未解锁", 8},
        {"第七关:暂未解锁", 8}},
       "挑战关卡I:暂未制作,敬请期待!"},
      {6,
       0,
       {{"第一关:初探矩阵", 10},
        {"第二关:千万别手欠!", 10},
        {"第三关:我的密码!", 10},
        {"第四关:两面夹击", 10},
        {"第五关:天黑请闭眼", 10},
        {"第六关:防不胜防!", 10},
        {"第七关:千万别手欠2(boss挑战中!)", 12}},
       "挑战关卡I:暂未制作,敬请期待!"},
      {7,
       1,
       {{"第一关:初探矩阵", 10},
        {"第二关:千万别手欠!", 10},
        {"第三关:我的密码!", 10},
        {"第四关:两面夹击", 10},
        {"第五关:天黑请闭眼", 10},
        {"第六关:防不胜防!", 10},
        {"第七关:千万别手欠2(boss!)", 10}},
       "挑战关卡I:拼手速大战!(敬请期待)"},
  };
  for (const Case& k : cases) {
    Attempt a = attempt(ch_case1, 2, k.progress, "B", nullptr, [&] { c[3] = k.names; });
    SCOPED_TRACE(::testing::Message() << "progress " << k.progress << " names " << k.names);
    EXPECT_TRUE(a.returned);
    const Screen& s = a.con->screen();
    EXPECT_EQ(s.text(0), "开始冒险吧!");
    EXPECT_EQ(s.color_of(0, "开始"), 8);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(s.text(1 + i), k.lines[i].text);
      EXPECT_EQ(s.color_of(1 + i, k.lines[i].text), k.lines[i].color);
    }
    EXPECT_EQ(s.text(8), k.challenge);
    EXPECT_EQ(s.color_of(8, k.challenge), 8);
    EXPECT_EQ(s.text(9), "");
    EXPECT_EQ(s.color_of(10, "温馨提示"), 13);
    EXPECT_EQ(s.text(11), "如果想游玩关卡,请按下关卡编号+3对应的数字按键");
    EXPECT_EQ(s.text(12), "小贴士:单击按键B即可返回首页!");
    EXPECT_EQ(s.color_of(12, "小贴士"), 9);
    EXPECT_EQ(a.con->color(), 7);
  }
}

TEST_F(Menus, KeyChain) {
  struct Case {
    const char* name;
    int progress;
    const char* key;
    const char* started;  // the start screen's level name, or nullptr
  } cases[] = {
      {"digits 4 and 5 together start level 1", 1, "[45]", "第一关:初探矩阵"},
      {"a locked level only redraws", 0, "5", nullptr},
      {"locked 0 only redraws", 5, "0", nullptr},
      {"open level 3", 2, "6", "第三关:我的密码!"},
      {"digit 0 starts level 7", 6, "0", "第七关:千万别手欠2(boss!)"},
      {"a key without a test redraws", 7, "X", nullptr},
  };
  for (const Case& k : cases) {
    // Level 7 refuses at once without the gun; ^Z leaves the others at their first wait.
    Attempt a = attempt(ch_case1, 2, k.progress, std::string(k.key) + (k.started ? " ^Z" : " B"));
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(a.returned);
    const std::string& t = a.transcript();
    std::size_t countdown = t.find("游戏将在3秒后开始");
    if (k.started) {
      EXPECT_NE(countdown, std::string::npos);
      EXPECT_NE(t.find(std::string("新·咕噜迷阵记\n") + k.started + "\n当前难度:普通模式\n"),
                std::string::npos);
      EXPECT_GE(a.con->now_ms(), 3000);
      // One level, then back to the hub: the menu is drawn only once.
      EXPECT_EQ(t.find("开始冒险吧!", t.find("开始冒险吧!") + 1), std::string::npos);
    } else {
      EXPECT_EQ(countdown, std::string::npos);
      EXPECT_NE(t.find("开始冒险吧!", t.find("开始冒险吧!") + 1), std::string::npos);
    }
  }
}

TEST_F(Menus, StartScreenShowsDifficultyAndRating) {
  struct Case {
    int level, difficulty;
    const char* key;
    Line mode;
    const char* rating;
  } cases[] = {
      {5, 1, "8", {"简单模式", 10}, "综合难度:1.1 坑人指数:0.9"},
      {2, 3, "5", {"困难模式", 12}, "综合难度:1.1 坑人指数:0.8"},
      {4, 2, "7", {"普通模式", 14}, "综合难度:1.1 坑人指数:1.0"},
      {7, 1, "0", {"简单模式", 10}, "综合难度:????? 坑人指数:?????"},
  };
  for (const Case& k : cases) {
    // Stop the level where its first drawing waits: the start screen is what we want.
    Attempt a = attempt(ch_case1, k.difficulty, 6, k.key);
    const ScriptedConsole& menu = *a.con;
    SCOPED_TRACE(k.level);
    EXPECT_EQ(colour_of(menu, "当前难度:"), 8);
    EXPECT_EQ(colour_of(menu, k.mode.text), k.mode.color);
    EXPECT_EQ(colour_of(menu, k.rating), 13);
    EXPECT_EQ(colour_of(menu, "游戏将在3秒后开始\n"), 3);
    EXPECT_EQ(menu.transcript().find("提示:如果你的Windows版本在win10以下") != std::string::npos,
              k.level == 7);
  }
}

TEST_F(Menus, KeysTappedDuringTheCountdownEndWaitsButMoveNothing) {
  // On either terminal, whether or not it reports the taps' releases.
  for (KeyModel model : {KeyModel::press_only, KeyModel::held}) {
    SCOPED_TRACE(model == KeyModel::held ? "held keys" : "presses");
    reset_state();
    c[2] = 1;  // no story: the maze comes straight after the countdown
    // D D tapped during the 3 s countdown, then a D pressed at the maze.
    con = ScriptedConsole(model);
    con.key("4").key_at(500, "D").key_at(700, "D").key("D");
    run([&] { ch_case1(h); });
    const std::string& t = con.transcript();
    std::size_t p = t.find("游戏将在3秒后开始");
    ASSERT_NE(p, std::string::npos);
    std::vector<std::string> player_rows;  // the grid line with 我, frame by frame
    for (std::size_t q = t.find("我", p); q != std::string::npos; q = t.find("我", q + 1)) {
      std::size_t from = t.rfind('\n', q) + 1;
      player_rows.push_back(t.substr(from, t.find('\n', q) - from));
    }
    ASSERT_EQ(player_rows.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(player_rows[i].find("墙我"), 0u) << i;  // at (1, 1)
    EXPECT_EQ(player_rows[3].find("墙  我"), 0u);                                 // at (1, 2)
  }
}

TEST_F(Menus, ChapterTwo) {
  struct Case {
    int progress2;
    Line line;
  } cases[] = {{0, {"第八关:计算小能手(冒险中)", 12}}, {1, {"第八关:计算小能手", 10}}};
  for (const Case& k : cases) {
    Attempt a = attempt(ch_case2, 2, 0, "X B", nullptr, [&] { cs[2] = k.progress2; });
    EXPECT_TRUE(a.returned);
    const Screen& s = a.con->screen();
    EXPECT_EQ(s.text(1), k.line.text);
    EXPECT_EQ(s.color_of(1, k.line.text), k.line.color);
    EXPECT_EQ(s.text(2), "");
    EXPECT_EQ(s.color_of(3, "温馨提示"), 13);
    EXPECT_EQ(s.text(4), "如果想游玩关卡,请按下关卡编号-4对应的数字按键");
    EXPECT_EQ(a.con->clears(), 2);  // X redrew the menu
  }
  // Level 8 starts with no chapter-1 progress at all.
  reset_state();
  c[1] = 1;
  con.key("4");
  run([&] { ch_case2(h); });
  const std::string& t = con.transcript();
  EXPECT_NE(
      t.find(
          "第八关:计算小能手\n当前难度:简单模式\n综合难度:1.3 坑人指数:1.4\n游戏将在3秒后开始\n"),
      std::string::npos);
}

}  // namespace
}  // namespace mzq::testing
