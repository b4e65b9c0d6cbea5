// The achievements list: earned and locked titles and texts.
#include "game_test.h"
#include "hub/screens.h"
#include "level_script.h"

namespace mzq::testing {
namespace {

using Achievements = GameTest;

// Opens the achievements list once for each set of flags and walks the screen from the top with a
// running row. Each of the three entries is checked for title, colour and text, then the closing
// prompt, and the flags must come out as they went in.
TEST_F(Achievements, ShowsEachFlag) {
  // The last case holds a 2: only a flag of exactly 1 counts as earned, so all three entries must
  // show as locked.
  struct Case {
    int flags[3];
  } cases[] = {{{0, 0, 0}}, {{1, 0, 1}}, {{1, 1, 1}}, {{2, 0, 0}}};
  const char* titles[3] = {"成就1:[数学天才!]", "成就2:[极限拉扯I]", "成就3:['钞'能力的力量!]"};
  const char* earned[3] = {"描述:谁教你这么计算的???", "描述:都说怪物很厉害,原来不过如此!",
                           "描述:怪物:难道这就是钞能力的火力吗..."};
  const char* locked_end[3] = {"该成就暂未解锁,快去冒险模式探险吧!",
                               "该成就暂未解锁,快去冒险模式探险吧!",
                               "该成就暂未解锁,快去自行探索吧!"};
  for (const Case& k : cases) {
    Attempt a = attempt(atimet, 2, 0, "^Z", nullptr, [&] {
      for (int i = 0; i < 3; ++i) ac[i] = k.flags[i];
    });
    EXPECT_TRUE(a.returned);
    const Screen& s = a.con->screen();
    EXPECT_EQ(s.text(0), "成就列表(3)");
    EXPECT_EQ(s.color_of(0, "成就列表"), 9);
    // An earned entry takes four rows and a locked one five, so flags 1, 0, 1 put the titles on
    // rows 1, 5 and 10 and the blank row on 14.
    int row = 1;
    for (int i = 0; i < 3; ++i) {
      const bool on = k.flags[i] == 1;
      EXPECT_EQ(s.text(row), titles[i]);
      EXPECT_EQ(s.color_of(row, "成就"), on ? 10 : 8) << i;
      EXPECT_EQ(s.color_of(row + 1, "获得难度"), 7);
      if (on) {
        EXPECT_EQ(s.text(row + 3), earned[i]) << i;
        row += 4;
      } else {
        EXPECT_EQ(s.text(row + 2), "获得条件:-");
        EXPECT_EQ(s.text(row + 4), locked_end[i]) << i;
        row += 5;
      }
    }
    EXPECT_EQ(s.text(row), "");
    EXPECT_EQ(s.text(row + 1), "按任意键返回首页");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ac[i], k.flags[i]);  // nothing changed
    EXPECT_EQ(a.con->clears(), 0);
    EXPECT_EQ(a.con->waits(), 1);
  }
}

}  // namespace
}  // namespace mzq::testing
