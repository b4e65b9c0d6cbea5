// Level 3 (我的密码!): the sweet and the stone, the wall count and the
// monster, the flowers, the door code on every difficulty, and the traps.
#include <cstdlib>

#include "game_test.h"
#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

using Level3 = LevelTest;

// Easy: down to the sweet (interlude), round to the flowers, then to the stone.
constexpr const char* easy_way = "SS X  S DD S DDD S DDDD  AAAA SSS AAAA S A";
// Normal and hard: from (1, 3) the wall opens on the count; then the flowers
// and the monster.
constexpr const char* after_wall = "DDD SS AAAA SS DDD S DDDD  AAAA SSS AAAA S A";

std::string wall_way(int presses) { return "DD" + std::string(presses, 'D') + after_wall; }

struct Outcome {
  bool returned;
  std::string text;
};

class Level3Play : public LevelTest {
 protected:
  Outcome play(int difficulty, const std::string& keys, const char* typed = nullptr,
               int progress = 2) {
    Attempt a = attempt(case3, difficulty, progress, keys, typed);
    EXPECT_TRUE(a.con->script_done());
    return {a.returned, a.transcript()};
  }
};

TEST_F(Level3Play, DoorCodes) {
  std::srand(7);
  const int flowers = std::rand() % 9 + 1, count = std::rand() % 9 + 1;
  const int hard_code = 100 + 10 * count + flowers;
  struct Case {
    int difficulty;
    std::string keys, typed;
    bool accepted;
  } cases[] = {
      {1, easy_way, "731", true},
      {1, easy_way, "137", true},
      {1, easy_way, "174", false},
      {1, easy_way, "1370", false},
      {1, easy_way, "73", false},
      {1, easy_way, "abc", false},
      {2, wall_way(7), "  317", true},
      {2, wall_way(7), "713 1", true},  // the rest of the line is dropped
      {2, wall_way(7), "99999999999", false},
      {3, wall_way(count), std::to_string(hard_code), true},
      {3, wall_way(count), hard_code == 137 ? "731" : "137", false},
  };
  for (const Case& k : cases) {
    if (k.difficulty == 3) std::srand(7);  // the level draws F, then T
    Outcome o = play(k.difficulty, k.keys, k.typed.c_str());
    SCOPED_TRACE(k.typed);
    EXPECT_TRUE(o.returned);
    EXPECT_NE(o.text.find(k.difficulty == 1 ? "你来到突然出现的石头前" : "你来到突然出现的怪物前"),
              std::string::npos);
    if (k.accepted) {
      EXPECT_NE(o.text.find("你输完密码,石头上突然出现一条裂痕"), std::string::npos);
      EXPECT_NE(o.text.find("\n按任意键返回首页\n"), std::string::npos);
      EXPECT_EQ(cs[1], 3);
      EXPECT_EQ(coin, 10);
      EXPECT_EQ(save_file(), out(10, 3, 0, ac, shop));
    } else {
      EXPECT_NE(o.text.find("密码错误!密码错误!"), std::string::npos);
      EXPECT_NE(o.text.find("\n过关失败,按任意键返回主页\n"), std::string::npos);
      EXPECT_EQ(cs[1], 2);
      EXPECT_EQ(coin, 0);
      EXPECT_FALSE(has_save_file());
    }
  }
}

TEST_F(Level3Play, Traps) {
  struct Case {
    const char* name;
    int difficulty;
    std::string keys;
    const char* text;
  } cases[] = {
      {"poisoned sweet on normal", 2, "SS X", "nm的这糖果有毒"},
      {"poisoned sweet on hard", 3, "SS X", "nm的这糖果有毒"},
      {"poisoned sweet left by the sweet", 1, "SS X  S DD S D SSS X", "nm的这糖果有毒"},
      {"false door after the flowers", 1, "SS X  S DD S DDD S DDDD  WWWWW X", "一具s体"},
  };
  for (const Case& k : cases) {
    Outcome o = play(k.difficulty, k.keys);
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(o.returned);
    EXPECT_NE(o.text.find(k.text), std::string::npos);
    EXPECT_EQ(cs[1], 2);
  }
}

TEST_F(Level3, SeventhCountedPressOpensTheWall) {
  struct Case {
    const char* name;
    int difficulty;
    const char* keys;
    bool open;
  } cases[] = {
      {"six bumps", 2, "DD DDDDDD", false},
      {"seventh press", 2, "DD DDDDDDD", true},
      {"moves count too", 2, "DD AA DDDDDDD", true},
      {"back at the start, one short", 2, "DD AA DDDDDD", false},
      {"easy never arms", 1, "DD DDDDDDDDDD", false},
  };
  for (const Case& k : cases) {
    Attempt a = attempt(case3, k.difficulty, 2, k.keys);
    SCOPED_TRACE(k.name);
    const Screen& s = a.con->screen();
    // Row 1 of the grid: the player on (1, 4) once the wall gives way.
    EXPECT_EQ(s.text(3), k.open ? "墙      我      墙墙门墙" : "墙    我墙      墙墙门墙");
    EXPECT_EQ(s.text(12).rfind(k.open ? "墙怪" : "墙  ", 0), 0u);  // (10, 1)
    if (k.open) {
      EXPECT_EQ(s.color_of(12, "怪"), 9);
    }
  }
}

TEST_F(Level3, HintsBeforeAndAfterTheFlowers) {
  // The start note on every difficulty until the flowers are seen.
  c[1] = 1;
  c[2] = 1;
  cs[1] = 2;
  press(con, "S");
  run([&] { case3(h); });
  EXPECT_EQ(con.screen().text(0), "你在起点处发现一张纸条:你只有1次机会输入密码");
  EXPECT_EQ(con.screen().text(1), "");
  EXPECT_EQ(con.screen().color_of(0, "你在起点"), 13);

  Attempt easy = attempt(case3, 1, 2, "SS X  S DD S DDD S DDDD");
  EXPECT_EQ(easy.con->screen().text(0), "你在地上发现了三朵小花,十分漂亮");

  // Hard: the drawn count F, with no blank on either side; the wall opens on T.
  std::srand(3);
  const int flowers = std::rand() % 9 + 1, count = std::rand() % 9 + 1;
  std::srand(3);
  Attempt hard = attempt(
      case3, 3, 2,
      "DD" + std::string(static_cast<std::size_t>(count), 'D') + "DDD SS AAAA SS DDD S DDDD");
  EXPECT_EQ(hard.con->screen().text(0), "你在地上发现了" + std::to_string(flowers) +
                                            "朵小花,十分漂亮,小花旁边放着一张纸条:一人站杆顶");
}

TEST_F(Level3Play, BadEntryLeavesInputFreshForTheNextPrompt) {
  reset_state();
  c[1] = 1;
  c[2] = 1;
  cs[1] = 2;
  press(con, easy_way);
  con.line("abc def").key("X").line("next");
  bool returned = false;
  run([&] {
    case3(h);
    returned = true;
  });
  ASSERT_TRUE(returned);
  EXPECT_NE(con.transcript().find("密码错误!"), std::string::npos);
  EXPECT_FALSE(con.cursor_visible());
  EXPECT_EQ(h.get()->read_token(), "next");
}

TEST_F(Level3, IntroHasNoContinueLine) {
  c[2] = 0;
  cs[1] = 2;
  press(con, "X ^Z");
  run([&] { case3(h); });
  const std::string& t = con.transcript();
  EXPECT_EQ(t.rfind("密码游戏,都玩过吧?\n特别是", 0), 0u);
  EXPECT_EQ(t.find("按任意键继续游戏"), std::string::npos);
}

}  // namespace
}  // namespace mzq::testing
