// Level 6, 防不胜防!: a maze of unseen traps on the way to an elevator. A
// spike sends the player back to the start with the maze as it is; on normal
// and hard a monster jumps diagonally after the player and plants spikes.
#include "data/level6.h"
#include "levels/levels.h"
#include "levels/maze.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {

namespace {

const MazeLevel kLevel{6, data::level6, {1, 1}, {1, 9, 1, 14}};

const Tiles kTiles = {
    {1, {NC_("glyph", "墙"), 10}}, {2, {NC_("glyph", "门"), 9}},  {3, {NC_("glyph", "墙"), 9}},
    {4, {NC_("glyph", "墙"), 2}},  {9, {NC_("glyph", "墙"), 10}},
};
// The elevator ride draws every other code, spikes and the passable walls
// of code 9 among them, as floor.
const Tiles kRideTiles = {
    {1, {NC_("glyph", "墙"), 10}},
    {2, {NC_("glyph", "门"), 9}},
    {3, {NC_("glyph", "墙"), 9}},
    {4, {NC_("glyph", "墙"), 2}},
    {5, {"  "}},
    {6, {"  "}},
    {7, {"  "}},
    {8, {"  "}},
    {9, {"  "}},
};

constexpr Msgid kIntro =
    N_("你从黑暗里冲了出来,来到了另一个矩阵里 你发现矩阵对面有一个电梯,你想赶紧跑过去 "
       "不知为什么,你有一种不好的预感...");
constexpr Pos kStart{1, 1};
constexpr int kSpike = 6;

bool has_monster() { return c[1] != 1; }

// The moves of this level: S is also stopped by the elevator walls, and W
// from (1, 5) climbs into the top wall on normal and hard.
void walk(Maze& m) {
  Pos& p = m.player;
  if (down('D') && p.col + 1 <= 14 && m.code(p.row, p.col + 1) != 1) ++p.col;
  if (down('A') && p.col - 1 >= 1 && m.code(p.row, p.col - 1) != 1) --p.col;
  if (down('S') && p.row + 1 <= 9) {
    int t = m.code(p.row + 1, p.col);
    if (t != 1 && t != 3) ++p.row;
  }
  if (down('W')) {
    if (p.row - 1 >= 1 && m.code(p.row - 1, p.col) != 1) {
      --p.row;
    } else if (has_monster() && m.at(1, 5)) {
      p = {0, 5};
    }
  }
}

// The elevator ride, frame by frame: the player drops, then the cells change.
struct Write {
  int row, from, to, code;  // `code` into columns `from` to `to` of `row`
};
struct RideFrame {
  int drop;
  Write writes[6];
  int count;
};
constexpr RideFrame kRide[] = {
    {2,
     {{9, 11, 13, 1},
      {10, 11, 11, 3},
      {10, 13, 13, 3},
      {10, 12, 12, 2},
      {12, 12, 12, 0},
      {13, 11, 13, 3}},
     6},
    {1,
     {{10, 11, 13, 0},
      {11, 11, 11, 3},
      {11, 13, 13, 3},
      {11, 12, 12, 2},
      {12, 12, 12, 0},
      {13, 12, 12, 0}},
     6},
    {1, {{11, 11, 13, 0}, {12, 12, 12, 2}}, 2},
};

// The clear: the elevator goes down with the player in it; no text.
void ride(Handle h, Maze& m) {
  events::cleared();
  for (const RideFrame& frame : kRide) {
    cls();
    m.player.row += frame.drop;
    for (int i = 0; i < frame.count; ++i) {
      const Write& w = frame.writes[i];
      for (int col = w.from; col <= w.to; ++col) m.set(w.row, col, w.code);
    }
    draw_cells(h, m, kRideTiles);
    Sleep(1000);
  }
  first_clear(h, m);
  pause();
}

}  // namespace

void case6(Handle h) {
  Maze m = open_maze(h, kLevel, kIntro, N_("\n按任意键继续游戏\n"));
  // Kept apart from the grid's codes; row-major writes put its column 15 at
  // the start of the next row, and Maze::set drops what leaves the array.
  Pos monster{6, 9};
  for (;;) {
    cls();
    draw_cells(h, m, kTiles, [&](int r, int col) -> std::optional<Tile> {
      if (has_monster() && monster == Pos{r, col}) return Tile{NC_("glyph", "怪"), 12};
      if (m.code(r, col) == kSpike) return Tile{NC_("glyph", "刺"), 8};
      return std::nullopt;
    });
    if (m.here() == kSpike) {
      SetConsoleTextAttribute(h, 13);
      h << tr("\n你被突然出现的尖刺扎成了刺猬\n");
      m.player = kStart;
      pause();
      // Only on hard can a spike lie on the start cell itself: there the
      // level must still be left, or the death would repeat for ever.
      if (c[1] == 3 && exit()) return;
      continue;
    }
    pause();
    if (exit()) return;
    walk(m);
    Pos& p = m.player;
    if (c[1] == 1 && m.at(6, 13)) {
      m.set(7, 13, 1);
      m.set(8, 7, 0);
      m.set(8, 8, 0);
    }
    if (p.row == 7 && p.col >= 5 && p.col <= 7) {
      p.row = 6;
      m.set(6, 5, 0);
      for (int col = 5; col <= 7; ++col) m.set(7, col, 1);
    }
    if (!has_monster()) {
      monster = {0, 0};
    } else {
      monster.row += p.row >= monster.row ? 2 : -2;
      monster.col += p.col >= monster.col ? 2 : -2;
    }
    if (c[1] == 2) {
      m.set(monster.row, monster.col, kSpike);
    } else if (c[1] == 3) {
      m.set(monster.row - 1, monster.col, kSpike);
      m.set(monster.row + 1, monster.col, kSpike);
      m.set(monster.row, monster.col - 1, kSpike);
      m.set(monster.row, monster.col + 1, kSpike);
    }
    if (m.at(1, 6)) m.set(1, 6, kSpike);
    if (m.here() == 2) {
      if (p.row == 0) {
        p = {6, 11};
      } else {
        ride(h, m);
        return;
      }
    }
  }
}

const LevelInfo kLevel6Info = {6,
                               N_("第六关:防不胜防!"),
                               N_("第六关:防不胜防!(冒险中)"),
                               N_("第六关:暂未解锁"),
                               {N_("综合难度:1.1 坑人指数:1.1"), N_("综合难度:1.2 坑人指数:1.2"),
                                N_("综合难度:1.2 坑人指数:1.2")},
                               case6};

}  // namespace mzq
