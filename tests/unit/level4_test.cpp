// Level 4 (两面夹击): the closing walls and the step budget, the ways out on
// each difficulty, the TV and its achievement, the fail written in one piece.
#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using Level4 = LevelTest;

constexpr const char* spikes = "你被尖刺扎成了刺猬,通关失败\n按任意键返回首页\n";

class Level4Play : public LevelTest {
 protected:
  // An attempt, from the level's own progress unless told, that uses all its keys.
  bool play(int difficulty, const std::string& keys, int progress = 3) {
    attempt_ = attempt(case4, difficulty, progress, keys);
    EXPECT_TRUE(attempt_.con->script_done());
    return attempt_.returned;
  }
  const ScriptedConsole& played() const { return *attempt_.con; }

 private:
  Attempt attempt_;
};

TEST_F(Level4, WaysThroughFailsAndTheStepBudget) {
  const std::vector<Way> ways = {
      {"easy 1 1 3 then the door", 1, "1 1 3 AAAAAAAA X", End::Clear, "你赶紧抓住机会向大门跑去"},
      {"easy TV first, then the door", 1, "D D E 1 1 3 AAAAAAAAAA X", End::Clear,
       "你赶紧抓住机会向大门跑去"},
      {"normal 嘟哥 and K", 2, "D D E 2 A K X", End::Clear, "你气愤地输入了/kill指令"},
      {"normal one step too many before K", 2, "D D E 2 A X X", End::Fail, nullptr},
      {"hard spike wall in column 11", 3, "D D XXXXX X", End::Clear,
       "你发现了一面可以穿过去的刺墙"},
      {"hard walking up into the band", 3, "D D WWW X", End::Clear, "你发现了一面可以穿过去的刺墙"},
      {"hard spikes elsewhere", 3, "D XXXXXX X", End::Fail, nullptr},
      {"easy survives six steps", 1, "XXXXXX", End::Playing, nullptr},
      {"easy dies on the seventh", 1, "XXXXXXX X", End::Fail, nullptr},
      {"normal survives five steps", 2, "XXXXX", End::Playing, nullptr},
      {"normal dies on the sixth", 2, "XXXXXX X", End::Fail, nullptr},
      {"hard survives six steps", 3, "XXXXXX", End::Playing, nullptr},
      {"hard dies on the seventh", 3, "XXXXXXX X", End::Fail, nullptr},
      {"digits do nothing on normal", 2, "1 1 3 XXX X", End::Fail, nullptr},
  };
  try_ways(case4, 4, ways, [](const Way& w, const Attempt& a) {
    ScriptedConsole& fresh = *a.con;
    if (w.end == End::Clear) {
      EXPECT_TRUE(a.shows("\n按任意键返回首页\n"));
    }
    if (w.end == End::Fail) {
      // In one piece, in bright yellow, and not typed: no time passes.
      ASSERT_FALSE(fresh.runs().empty());
      EXPECT_EQ(fresh.runs().back().text, spikes);
      EXPECT_EQ(fresh.runs().back().color, 14);
      EXPECT_EQ(fresh.now_ms(), 0);
      EXPECT_EQ(fresh.color(), 7);
    }
  });
}

TEST_F(Level4Play, BandIsDrawnOverThePlayerBeforeTheDeath) {
  play(2, "XXXXXX");  // the sixth step brings the band over row 7
  std::string row;
  for (int i = 0; i < 15; ++i) row += "刺";
  std::string whole;
  for (int i = 0; i < 15; ++i) whole += row + "\n";
  // The last drawing: every row spikes, the player's cell included; then the fail.
  const std::string& t = played().transcript();
  EXPECT_NE(t.find("\n" + whole + spikes), std::string::npos);
}

TEST_F(Level4Play, TvAndTheAchievementLine) {
  // E on the step that reaches the TV switches it on at once.
  play(1, "D [DE] X");
  std::string t = played().transcript();
  const std::string quote =
      "电视里正在播放一段知名哲学家嘟哥的名言:一加一等于三\n(提示:得数是一条关键线索)\n";
  std::size_t first = t.find(quote + "恭喜解锁成就:[数学天才!]\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(t.find("恭喜解锁成就", first + quote.size() + 1), std::string::npos);
  EXPECT_NE(t.find(quote, first + 1), std::string::npos);  // the next frame: the quote alone
  EXPECT_EQ(ac[0], 1);
  EXPECT_EQ(played().screen().color_of(0, "电视里"), 10);
}

TEST_F(Level4Play, WallsStoppedBeforeTheTvHideTheQuote) {
  play(1, "1 1 3 D D E X");
  EXPECT_EQ(played().screen().text(0), "慢慢靠近的墙壁似乎停下了......");
  EXPECT_EQ(played().transcript().find("一加一等于三"), std::string::npos);
  EXPECT_EQ(ac[0], 0);
}

TEST_F(Level4Play, TwoWithEInOneStepDoesNotSummon) {
  play(2, "D D [E2]");
  // The E of the chord switches the TV on after the 2 was tested: the quote
  // and no 嘟哥 in the grid.
  {
    const Screen& s = played().screen();
    EXPECT_EQ(s.text(0), "电视里正在播放一段知名哲学家嘟哥的名言:一加一等于三");
    for (int r = 1; r < s.rows(); ++r) EXPECT_EQ(s.text(r).find("嘟"), std::string::npos) << r;
  }
  // A 2 on the next step summons him.
  play(2, "D D [E2] 2");
  EXPECT_EQ(played().screen().text(0),
            "听了嘟哥的离谱发言,你十分生气,1+1=2才对!你掏出手机打算投诉");
  EXPECT_EQ(played().screen().color_of(8, "嘟"), 2);  // (7, 10)
}

TEST_F(Level4Play, StoryGateNamesTheStepsByDifficulty) {
  c[1] = 1;
  c[2] = 0;
  cs[1] = 3;
  press(con, "X ^Z");
  run([&] { case4(h); });
  EXPECT_NE(con.transcript().find("你还有走6步的时间"), std::string::npos);
  EXPECT_NE(con.transcript().find("尽快离开这里吧!\n\n按任意键继续游戏\n"), std::string::npos);
}

TEST_F(Level4Play, ReplayStillHandsOutTheAchievement) {
  play(2, "D D E 2 A K X", 5);
  EXPECT_NE(played().transcript().find("你气愤地输入了/kill指令"), std::string::npos);
  EXPECT_EQ(ac[0], 1);  // the TV still hands out the achievement, without a save
  EXPECT_FALSE(has_save_file());
}

}  // namespace
}  // namespace mzq::testing
