// The control console: both pages, their chains, the message box on page 1,
// and T running the login again.
#include "game_test.h"
#include "hub/screens.h"
#include "level_script.h"

namespace mzq::testing {
namespace {

using Control = GameTest;

// The script holds only the 3 and no B to leave with, so ctrl never returns and the screen stays
// as it was redrawn after that key.
TEST_F(Control, PageOneMarksTheDifficulty) {
  con.key("3");
  bool returned = false;
  run([&] {
    ctrl(h, h);
    returned = true;
  });
  EXPECT_FALSE(returned);
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "控制台(第1页)");
  EXPECT_EQ(s.text(1), "1.简单模式");
  EXPECT_EQ(s.text(2), "2.普通模式");
  EXPECT_EQ(s.text(3), "3.困难模式(已选择)");
  EXPECT_EQ(s.color_of(3, "3.困难"), 12);
  EXPECT_EQ(s.text(4), "4.噩梦模式(未开发)");
  EXPECT_EQ(s.color_of(4, "4.噩梦"), 5);
  EXPECT_EQ(s.text(5), "按下对应数字调整难度");
  EXPECT_EQ(s.text(6), "");
  EXPECT_EQ(s.text(7), "温馨提示:如果想重新输入存档码,请按下字符T");
  EXPECT_EQ(s.text(9), "D->下一页");
  EXPECT_EQ(s.text(10), "单击B返回首页");
  EXPECT_EQ(s.color_of(10, "单击B"), 9);
  EXPECT_EQ(c[1], 3);
  // Before the key: normal was marked, and only normal.
  const std::string& t = con.transcript();
  // The two positions agree only if the first drawing of the list carries the mark on normal; the
  // redraw after the 3 comes later in the transcript.
  EXPECT_EQ(t.find("1.简单模式\n2.普通模式(已选择)\n3.困难模式\n"), t.find("1.简单模式"));
  EXPECT_EQ(t.find("(已选择)"), t.find("2.普通模式") + std::string("2.普通模式").size());
}

// A key's meaning depends on the page: 1 sets the difficulty on page 1, but after D it turns the
// story off and leaves the difficulty at 2. An open box swallows other keys: in "4 X B \r B" the
// first B does nothing, Enter closes the box and the last B leaves.
TEST_F(Control, ChainsOfBothPages) {
  struct Case {
    const char* name;
    const char* keys;  // blank-separated events, ending back on the hub
    // Expected c[1], c[2] and c[3] after leaving.
    int difficulty, story, names;
    int boxes;
  } cases[] = {
      {"easy", "1 B", 1, 0, 0, 0},
      {"1 with B stays in the console", "[1B] B", 1, 0, 0, 0},
      {"4 and A on page 1 bring the box", "4 \r A \x1b B", 2, 0, 0, 2},
      {"only Enter, Space or Escape closes it", "4 X B \r B", 2, 0, 0, 1},
      {"pages and back", "D A D B", 2, 0, 0, 0},
      {"story off and names on", "D 1 Y B", 2, 1, 1, 0},
      {"and back again", "D 1 Y 0 N B", 2, 0, 0, 0},
      {"page 2 ignores unknown keys", "D 4 X 3 B", 2, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Story display and level names as a fresh game has them.
    Attempt a = attempt([](Handle ch) { ctrl(ch, ch); }, 2, 0, k.keys, nullptr, [] { c[2] = 0; });
    EXPECT_TRUE(a.returned);
    // Had an earlier key left the console, the rest of the chain would still be unread here.
    EXPECT_TRUE(a.con->script_done());
    EXPECT_EQ(c[1], k.difficulty);
    EXPECT_EQ(c[2], k.story);
    EXPECT_EQ(c[3], k.names);
    ASSERT_EQ(static_cast<int>(a.con->boxes().size()), k.boxes);
    for (const std::string& b : a.con->boxes()) EXPECT_EQ(b, "敬请期待|该功能暂未实现,敬请期待!");
  }
}

TEST_F(Control, PageTwoShowsTheSettings) {
  con.keys({"D", "1", "Y"});
  run([&] { ctrl(h, h); });
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "控制台(第2页)");
  EXPECT_EQ(s.text(1), "游戏剧情设置:剧情显示调节(0/1)");
  EXPECT_EQ(s.text(2), "目前状态:不显示剧情");
  EXPECT_EQ(s.color_of(2, "目前状态"), 12);
  EXPECT_EQ(s.text(3), "游戏设置:关卡名显示调节(y/n)");
  EXPECT_EQ(s.text(4), "目前状态:显示所有关卡");
  EXPECT_EQ(s.text(5), "");
  EXPECT_EQ(s.text(6), "A<-上一页");
  EXPECT_EQ(s.text(7), "单击B返回首页");
  // The screen keeps only the last drawing, so the settings as they stood before 1 and Y are
  // looked up in the transcript.
  const std::string& t = con.transcript();
  EXPECT_NE(
      t.find("目前状态:显示剧情\n游戏设置:关卡名显示调节(y/n)\n目前状态:只显示已通过的关卡\n"),
      std::string::npos);
}

TEST_F(Control, TRunsTheLoginAgainAndGoesBackToTheHub) {
  // Coins and progress start above what the code carries, so the login must replace them: 120
  // becomes 50, not 170, and progress drops from 5 to 2.
  cs[1] = 5;
  coin = 120;
  c[1] = 3;
  const int a[3] = {0, 0, 1}, s[2] = {1, 0};
  const std::string code = out(50, 2, 0, a, s);
  con.key("T").line(code).line("0");
  bool returned = false;
  run([&] {
    ctrl(h, h);
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_TRUE(con.script_done());
  EXPECT_NE(con.transcript().find("请输入读档码(./file/userdata.txt)"), std::string::npos);
  EXPECT_EQ(coin, 50);
  EXPECT_EQ(cs[1], 2);
  EXPECT_EQ(ac[2], 1);
  EXPECT_EQ(shop[0], 1);
  EXPECT_EQ(c[1], 3);  // settings are not part of the code
}

}  // namespace
}  // namespace mzq::testing
