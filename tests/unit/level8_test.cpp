// Level 8 in virtual time: the ride's physics, the walls, the answer gates,
// the easy door, the debug modes, the window and the endings.
#include <string>
#include <utility>
#include <vector>

#include "flight.h"
#include "game_test.h"
#include "levels/levels.h"
#include "mzq/version.h"

namespace mzq::testing {
namespace {

struct Frame {
  std::string message;
  int mileage = -1;
  std::vector<std::string> grid;  // rows 0 to 14 as drawn
};

class Level8 : public LevelTest {
 protected:
  // Ctrl+Z on the story's first byte skips it; the ride then starts with a
  // key other than W 30 ms later, and tick k samples W 50 k ms after that.
  void start() {
    first_tick_ = con.now_ms() + 30;
    con.key_at(con.now_ms(), "^Z");
    con.key("A");
  }
  // A new attempt in a new game: fresh state and a fresh console.
  void fresh(KeyModel model = KeyModel::held) {
    reset_state();
    con = ScriptedConsole(model);
  }
  std::int64_t tick_ms(int k) const { return first_tick_ + 50 * k; }
  void press_w_on(const std::vector<int>& ticks) { hold_w(con, first_tick_, ticks); }
  void fly(int col, const std::vector<std::pair<int, int>>& targets) {
    press_w_on(flight(col, targets));
  }
  // The quiz from the first gate on: each letter picks the half the player
  // keeps to at a gate, U rows 4 to 6, L rows 9 to 11.
  static std::vector<std::pair<int, int>> route(std::string halves) {
    auto row = [](char half) { return half == 'U' ? 5 : 10; };
    return {
        {0, row(halves[0])}, {191, row(halves[1])}, {216, row(halves[2])}, {231, row(halves[3])}};
  }

  // Runs one attempt and tells how it ended.
  std::string ride() {
    run([&] { case8(h); });
    const std::string& t = con.transcript();
    if (t.find("你一头撞在了墙壁上") != std::string::npos) return "crash";
    if (t.find("却惨遭失败") != std::string::npos) return "wrong";
    if (t.find("恭喜通关" + std::string(kVersion) + "的全部内容!") != std::string::npos)
      return "success";
    return "left";
  }

  std::int64_t first_tick_ = 0;

  std::vector<Frame> frames() const {
    const std::string& t = con.transcript();
    const std::string tag = "累计里程:";
    std::vector<Frame> out;
    for (std::size_t p = t.find(tag); p != std::string::npos; p = t.find(tag, p + 1)) {
      Frame f;
      std::size_t line_start = t.rfind('\n', p - 2);
      line_start = line_start == std::string::npos ? 0 : line_start + 1;
      f.message = t.substr(line_start, p - 1 - line_start);
      std::size_t end = t.find('\n', p);
      f.mileage = std::stoi(t.substr(p + tag.size(), end - p - tag.size()));
      for (int r = 0; r < 15 && end != std::string::npos; ++r) {
        std::size_t next = t.find('\n', end + 1);
        if (next == std::string::npos) break;
        f.grid.push_back(t.substr(end + 1, next - end - 1));
        end = next;
      }
      out.push_back(f);
    }
    return out;
  }
};

TEST_F(Level8, HoldingWFromTheFirstKeyCrashesOnRowZeroInTheFourthTick) {
  con.key("W").hold("W", 0, 1'000'000);
  EXPECT_EQ(ride(), "crash");
  std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 4u);  // rows 6, 4, 2, then 0
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(f[k].grid.size(), 15u);
    EXPECT_NE(f[k].grid[6 - 2 * k].find("喷我"), std::string::npos) << k;
  }
  EXPECT_NE(con.transcript().find("过关失败\n\n按任意键返回首页\n"), std::string::npos);
  EXPECT_EQ(coin, 0);
}

TEST_F(Level8, NeverPressingWSinksOntoTheBottomWall) {
  start();
  EXPECT_EQ(ride(), "crash");
  std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 9u);  // the eighth move reaches row 14
  EXPECT_EQ(f.back().mileage, 8);
  EXPECT_NE(f.back().grid[14].find("喷我"), std::string::npos);
}

TEST_F(Level8, OneWEventLiftsExactlyTwoTicksWhateverItsPhase) {
  // A terminal without held keys sends one event for a tap; it comes at any
  // moment between tick 2's sample and tick 3's, and moves 3 and 4 rise.
  for (int phase = 0; phase < 50; phase += 7) {
    fresh(KeyModel::press_only);
    start();
    con.key_at(tick_ms(2) + 1 + phase, "W");
    EXPECT_EQ(ride(), "crash");
    std::string rows;
    for (const Frame& f : frames()) {
      for (int r = 0; r < static_cast<int>(f.grid.size()); ++r) {
        if (f.grid[static_cast<std::size_t>(r)].find("喷我") != std::string::npos) {
          rows += static_cast<char>('a' + r);
        }
      }
    }
    EXPECT_EQ(rows.substr(0, 7), "ghijhfg") << phase;  // 6 7 8 9 7 5 6
  }
}

TEST_F(Level8, RisingThroughTheTopWallIsACrash) {
  // Rows 6, 4, 5, 3, 4, 2, 3, 1, then a rise from row 1 past the wall of row 0.
  start();
  press_w_on({0, 2, 4, 6, 7});
  EXPECT_EQ(ride(), "crash");
  std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 9u);
  EXPECT_NE(f[7].grid[1].find("喷我"), std::string::npos);
  for (const std::string& row : f[8].grid) EXPECT_EQ(row.find("我"), std::string::npos) << row;
}

TEST_F(Level8, AnswerGates) {
  struct Case {
    int mode, difficulty;
    std::string halves;
    std::string outcome;
    int last_mileage;
  } cases[] = {
      {1, 2, "UULU", "success", 292},  // every gate passed, the door at 294
      {1, 3, "ULLU", "success", 292},
      {1, 2, "LULU", "wrong", 173},  // gate 1: "下" is wrong
      // Gate 2: 58/29 is 2, "上", in easy and normal; the hard question's
      // answer is 2.3, "下".
      {1, 1, "ULLL", "wrong", 204},
      {1, 2, "ULLU", "wrong", 204},
      {1, 3, "UUUU", "wrong", 204},
      {1, 1, "UULL", "success", 235},  // gate 2 passed; easy ends at its door
      {2, 2, "UUUU", "wrong", 226},    // gate 3 after its swap: the upper half is wrong
      {2, 2, "LLLL", "wrong", 246},    // gate 4 swapped back: "下" is wrong
      {2, 1, "LLLL", "success", 235},  // the easy door
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.mode) + "/" + std::to_string(k.difficulty) + " " + k.halves);
    fresh();
    test_2_8 = k.mode;
    c[1] = k.difficulty;
    start();
    fly(k.mode == 1 ? 150 : 215, route(k.halves));
    EXPECT_EQ(ride(), k.outcome);
    EXPECT_EQ(frames().back().mileage, k.last_mileage);
    EXPECT_EQ(coin, k.outcome == "success" ? 15 : 0);
    if (k.mode == 1 && k.last_mileage > 180) {  // the ride saw the stage-7 question
      bool hard_question =
          con.transcript().find("10%+58/29+0.3=?  上:2.3  下:2.4") != std::string::npos;
      bool easy_question = con.transcript().find("58/29=? 上:2  下:2.2") != std::string::npos;
      EXPECT_EQ(hard_question, k.difficulty == 3);
      EXPECT_EQ(easy_question, k.difficulty != 3);
    }
  }
}

TEST_F(Level8, FullRideThroughTheObstacleCourse) {
  start();
  std::vector<std::pair<int, int>> targets = {{0, 6}, {71, 9}, {90, 5}};
  for (auto t : route("UULU")) {
    if (t.first > 0) targets.push_back(t);
  }
  fly(2, targets);
  EXPECT_EQ(ride(), "success");
  std::vector<Frame> f = frames();
  ASSERT_EQ(f.size(), 293u);
  // A new stage's message first shows in the frame after its threshold.
  EXPECT_EQ(f[50].message, "按W上升 碰到墙壁就会G");
  EXPECT_EQ(f[51].message, "太棒了,看来你已经熟悉了基本操作!");
  EXPECT_EQ(f[161].message, "32+57=?  上:89  下:90");
  EXPECT_EQ(f[251].message, "!你居然算出来了所有的题!接下来没有内容了,随便玩玩吧");
  // The wall opening at column 279 jumps from rows 9 to 13 to rows 4 to 7 once
  // the mileage passes 271, while the column is still ahead in the window.
  auto walls = [](const std::string& row) {
    int n = 0;
    for (std::size_t p = row.find("墙"); p != std::string::npos; p = row.find("墙", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(walls(f[271].grid[5]), 1);
  EXPECT_EQ(walls(f[271].grid[10]), 0);
  EXPECT_EQ(walls(f[272].grid[5]), 0);
  EXPECT_EQ(walls(f[272].grid[10]), 1);
  EXPECT_NE(con.transcript().find("恭喜获得:[金币]x15"), std::string::npos);
}

TEST_F(Level8, DebugModesSetTheFirstMileage) {
  for (auto [mode, mileage] : {std::pair{0, 0}, {1, 148}, {2, 213}, {3, 248}}) {
    fresh();
    test_2_8 = mode;
    start();
    ride();
    std::vector<Frame> f = frames();
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0].mileage, mileage);
    EXPECT_TRUE(f[0].message.ends_with("按W上升 碰到墙壁就会G"));  // after the skipped story
    if (mode == 3) {
      EXPECT_EQ(f[1].message, "32*5+1=?  上:161  下:171");
    }
  }
}

TEST_F(Level8, WindowAtTheLeftEdge) {
  // No first key: the run stops on the first frame, which stays on screen.
  ride();
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(1), "累计里程:0");
  EXPECT_EQ(s.color_of(1, "累计里程"), 9);
  EXPECT_EQ(s.color_of(0, "按W上升"), 13);
  std::string top;
  for (int i = 0; i < 20; ++i) top += "墙";
  EXPECT_EQ(s.text(2), top);
  EXPECT_EQ(s.text(2 + 6).substr(0, 9), "墙喷我");
  EXPECT_EQ(s.color_of(2 + 6, "墙"), 10);
  EXPECT_EQ(s.color_of(2 + 6, "喷"), 9);
  EXPECT_EQ(s.color_of(2 + 6, "我"), 7);
  EXPECT_EQ(s.text(2 + 5), "墙");  // an empty row: the wall of column 0, then blanks
  EXPECT_EQ(s.find("累计里程:1"), -1);

  // Debug mode 3: answer column 248 is the window's first column, behind the player.
  fresh();
  test_2_8 = 3;
  ride();
  const Screen& t = con.screen();
  EXPECT_EQ(t.text(1), "累计里程:248");
  EXPECT_EQ(t.text(2 + 1).substr(0, 3), "上");
  EXPECT_EQ(t.color_of(2 + 1, "上"), 9);
  EXPECT_EQ(t.text(2 + 7).substr(0, 3), "墙");
  EXPECT_EQ(t.text(2 + 6).substr(0, 9), "上喷我");
  EXPECT_EQ(t.text(2 + 8).substr(0, 3), "下");
  EXPECT_EQ(t.color_of(2 + 8, "下"), 12);
}

TEST_F(Level8, CtrlZLeavesAtOnce) {
  // Ctrl+Z as the first key: held through the story and the wait (its repeat
  // ends the wait), or a legacy terminal's one event, down for the polls
  // after its wait.
  con.hold("^Z", 0, 60'000).key("^Z");
  EXPECT_EQ(ride(), "left");
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_TRUE(con.script_done());
  fresh(KeyModel::press_only);
  con.key("^Z");
  EXPECT_EQ(ride(), "left");
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_TRUE(con.script_done());

  fresh();
  start();
  con.key_at(tick_ms(5), "^Z");
  EXPECT_EQ(ride(), "left");
  EXPECT_EQ(frames().size(), 6u);
  EXPECT_EQ(coin, 0);
}

TEST_F(Level8, EverySuccessPaysAndLeavesProgressAlone) {
  cs[2] = 3;
  c[1] = 1;
  test_2_8 = 2;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // A terminal each: the holds of W past one ride's end would be taps in
    // the next.
    con = ScriptedConsole(KeyModel::held);
    start();
    fly(215, route("LLLL"));
    EXPECT_EQ(ride(), "success");
    EXPECT_EQ(coin, 15 * attempt);
  }
  EXPECT_EQ(cs[2], 3);
  EXPECT_FALSE(has_save_file());
}

}  // namespace
}  // namespace mzq::testing
