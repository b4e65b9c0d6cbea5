// The maze-level frame: grid data, bounded moves, drawing, story gate and the
// first-clear bookkeeping.
#include "levels/maze.h"

#include "data/level1.h"
#include "game_test.h"

namespace mzq::testing {
namespace {

using MazeFrame = LevelTest;

// The bounds are inclusive and keep the player on rows and columns 1 to 8, inside the outer ring
// of the 10 by 10 grid.
const MazeLevel kLevel1{1, data::level1, {1, 1}, {1, 8, 1, 8}};

TEST_F(MazeFrame, GridIsReadRowByRow) {
  Maze m = make_maze(kLevel1);
  EXPECT_EQ(m.rows, 10);
  EXPECT_EQ(m.cols, 10);
  EXPECT_EQ(m.code(8, 1), 2);
  EXPECT_EQ(m.code(1, 1), 0);
  EXPECT_EQ(m.code(2, 2), 1);
  // Row-major addressing: column 10 of row 0 is (1, 0); past the array is outside.
  EXPECT_EQ(m.code(0, 10), m.code(1, 0));
  // Only the computed index is checked: row 9, column 10 gives 9 * 10 + 10 = 100, one past the
  // last of the 100 cells, and row -1 falls before the first.
  EXPECT_EQ(m.code(-1, 0), kOutside);
  EXPECT_EQ(m.code(9, 10), kOutside);
  m.set(-1, 3, 5);
  m.set(9, 10, 5);  // dropped
  // Level 1 has no 5 of its own, so a single 5 here would mean that an outside write had landed in
  // the grid.
  EXPECT_EQ(std::count(m.cells.begin(), m.cells.end(), 5), 0);
}

TEST_F(MazeFrame, TheGunReachesOneOrTwoCellsInLine) {
  // From column 5 to kFar + 6 is 2147483648 columns, one more than a 32-bit int holds, so the
  // distance has to be worked out in 64 bits.
  constexpr std::int64_t kFar = 2147483647;
  struct Case {
    Pos64 target;
    char key;
    bool reached;
  } cases[] = {
      {{5, 6}, 'D', true},         {{5, 7}, 'D', true},  {{5, 8}, 'D', false}, {{5, 5}, 'D', false},
      {{5, 4}, 'A', true},         {{5, 3}, 'A', true},  {{5, 6}, 'A', false}, {{6, 6}, 'D', false},
      {{7, 5}, 'S', true},         {{3, 5}, 'S', false}, {{3, 5}, 'W', true},  {{4, 5}, 'W', true},
      {{-kFar, kFar}, 'D', false},  // far off the map: no overflow makes it near
      {{5, kFar + 6}, 'D', false},
  };
  // The target must lie one or two cells ahead in the key's direction, on the same row or column;
  // the shooter's own cell does not count.
  for (const Case& k : cases) {
    EXPECT_EQ(in_range({5, 5}, k.target, k.key), k.reached)
        << k.key << " " << k.target.row << "," << k.target.col;
  }
}

TEST_F(MazeFrame, KeysMoveInTheLevelsOrderFromWhereTheLastLeft) {
  struct Case {
    const char* keys;
    Pos start, end;
  } cases[] = {
      {"DS", {1, 1}, {1, 2}},                          // D first, then S is blocked by (2, 2)
      {"S", {1, 1}, {2, 1}},  {"DA", {1, 1}, {1, 1}},  // out and back
      {"W", {1, 1}, {1, 1}},                           // row 0 is never entered
      {"D", {1, 8}, {1, 8}},                           // column 9 is out of bounds
      {"SD", {4, 1}, {4, 2}},  // S blocked by the wall (5, 1), D still moves
  };
  for (const Case& k : cases) {
    Maze m = make_maze(kLevel1);
    m.player = k.start;
    // One call makes one chord, so in "DS" both keys are down at once when wait_key takes them.
    con.key(k.keys);
    con.wait_key();
    // The order decides the result: for "DS" from (1, 1), D goes to (1, 2) and S then meets a
    // wall, while S first would have ended at (2, 1).
    move(m, "DASW");
    EXPECT_EQ(m.player, k.end) << k.keys;
  }
}

TEST_F(MazeFrame, BlockRuleCanBeWidened) {
  Maze m = make_maze(kLevel1);
  // The rule sees the key as well as the tile code, so code 3 can stop D and let the other keys
  // through.
  m.blocks = [](char key, int code) { return code == 1 || (key == 'D' && code == 3); };
  m.set(1, 2, 3);
  con.key("D").key("S");
  con.wait_key();
  EXPECT_FALSE(step(m, 'D'));
  // The refused D left the player at (1, 1), so S now steps down to the open cell (2, 1).
  con.wait_key();
  EXPECT_TRUE(step(m, 'S'));
}

TEST_F(MazeFrame, DrawsTilesPlayerAndOverlay) {
  Maze m = make_maze(kLevel1);
  const Tiles tiles = {{1, {"墙", 10}}, {2, {"门", 9}}};
  draw(h, m, tiles);
  // Code 0 has no entry in the tiles and is drawn as two blanks: the seven open cells after the
  // player make the 14 spaces.
  EXPECT_EQ(con.screen().text(1), "墙我" + std::string(14, ' ') + "墙");
  EXPECT_EQ(con.screen().color_of(8, "门"), 9);
  EXPECT_EQ(con.screen().color_of(1, "我"), 7);
  EXPECT_EQ(con.color(), 7);
  con.clear();
  View v = view(m, 1);
  // An empty result leaves the cell to the usual drawing. With radius 1 around (1, 1), columns 0
  // to 2 stay visible and the other seven become 14 question marks.
  draw_cells(h, m, tiles, [&](int r, int col) -> std::optional<Tile> {
    if (m.at(r, col)) return std::nullopt;
    if (!v.contains(r, col)) return Tile{"??", 8};
    return std::nullopt;
  });
  EXPECT_EQ(con.screen().text(0), "墙墙墙" + std::string(14, '?'));
  EXPECT_EQ(con.screen().text(2), "墙  墙" + std::string(14, '?'));
}

TEST_F(MazeFrame, StoryGateShowsTheIntroOnlyToTheNextLevel) {
  struct Case {
    int progress, story;
    bool shown;
  } cases[] = {{0, 0, true}, {0, 1, false}, {1, 0, false}};
  for (const Case& k : cases) {
    cs[1] = k.progress;
    c[2] = k.story;
    // The transcript keeps growing from case to case, so each one compares only what was written
    // after its own mark.
    std::size_t before = con.mark();
    con.key("X");
    Maze m = open_maze(h, kLevel1, N_("故事"), N_("按任意键继续游戏\n"));
    EXPECT_EQ(con.transcript_since(before) == "故事\n按任意键继续游戏\n", k.shown) << k.progress;
    // The key is used up only if the intro was shown and waited for it.
    EXPECT_EQ(con.script_done(), k.shown) << k.progress;
    EXPECT_EQ(m.player, (Pos{1, 1}));
    if (!k.shown) con.wait_key();  // take the unused key
  }
}

TEST_F(MazeFrame, FirstClearPaysAndSavesOnce) {
  Maze m = make_maze(kLevel1);
  con.key("X").key("X");
  clear_level(h, m, N_("过关"), N_("按任意键返回首页"));
  EXPECT_EQ(cs[1], 1);
  EXPECT_EQ(coin, 10);
  EXPECT_EQ(save_file(), out(10, 1, 0, ac, shop));
  EXPECT_NE(con.transcript().find("恭喜获得:[金币]x10\n\n按任意键返回首页\n"), std::string::npos);
  // With the first save gone, a file found after the replay could only have been written by the
  // replay.
  std::filesystem::remove(kSaveFile);
  clear_level(h, m, N_("过关"));  // a replay
  EXPECT_EQ(cs[1], 1);
  EXPECT_EQ(coin, 10);
  EXPECT_FALSE(has_save_file());

  // Chapter-2 progress typed in at login survives the autosave.
  reset_state();
  // Set after the reset, which would otherwise wipe it; it comes back as the third value of the
  // save code.
  cs[2] = 3;
  con.key("X");
  clear_level(h, make_maze(kLevel1), N_("过关"));
  EXPECT_EQ(save_file(), out(10, 1, 3, ac, shop));
}

}  // namespace
}  // namespace mzq::testing
