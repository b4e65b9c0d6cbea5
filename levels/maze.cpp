// The maze-level frame shared by levels 1 to 7.
#include "levels/maze.h"

#include <algorithm>
#include <string>

#include "levels/levels.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq {

// ---- the working grid ----

namespace {
// Widened before multiplying, so a far-off row cannot overflow. With 10 columns, (1, -1) is
// element 9, the last cell of row 0.
long long element(const Maze& m, int r, int col) {
  return static_cast<long long>(r) * m.cols + col;
}
}  // namespace

bool Maze::in_grid(int r, int col) const {
  long long i = element(*this, r, col);
  return i >= 0 && i < static_cast<long long>(cells.size());
}

int Maze::code(int r, int col) const {
  return in_grid(r, col) ? cells[static_cast<std::size_t>(element(*this, r, col))] : kOutside;
}

void Maze::set(int r, int col, int value) {
  if (in_grid(r, col)) cells[static_cast<std::size_t>(element(*this, r, col))] = value;
}

Maze make_maze(const MazeLevel& level) {
  Maze m;
  m.level = level.number;
  m.rows = level.grid.rows;
  m.cols = level.grid.cols;
  // The cells are copied, so what a level changes during an attempt leaves its constant grid as it
  // was for the next one.
  m.cells.assign(level.grid.cells.begin(), level.grid.cells.end());
  m.player = level.start;
  m.bounds = level.bounds;
  m.coins = level.coins;
  return m;
}

Maze open_maze(Handle h, const MazeLevel& level, Msgid intro, Msgid after_intro) {
  cls();
  // Level 3 can tell its story only while cs[1] is 2; first_clear() then sets it to 3, and a
  // replay goes straight to the maze.
  if (cs[1] == level.number - 1 && c[2] == 0) {
    print(intro, h);
    h << tr(after_intro);
    pause();
  }
  return make_maze(level);
}

// ---- moves ----

Pos target(Pos from, char key) {
  switch (key) {
    case 'D':
      return {from.row, from.col + 1};
    case 'A':
      return {from.row, from.col - 1};
    case 'S':
      return {from.row + 1, from.col};
    case 'W':
      return {from.row - 1, from.col};
    default:
      return from;
  }
}

bool step(Maze& m, char key) {
  Pos t = target(m.player, key);
  const Bounds& b = m.bounds;
  // The bounds come first because code() does not stop at a row's edge: it would answer for a cell
  // of the next row. Where the rows are unbounded it can answer kOutside, which the default
  // `blocks` lets through.
  if (t.row < b.min_row || t.row > b.max_row || t.col < b.min_col || t.col > b.max_col) {
    return false;
  }
  // An empty `blocks` blocks nothing; calling an empty std::function would throw, hence the test
  // before it.
  if (m.blocks && m.blocks(key, m.code(t.row, t.col))) return false;
  m.player = t;
  return true;
}

void move(Maze& m, std::string_view order) {
  for (char key : order) {
    // With D and S both held, the order "DS" takes (2, 2) through (2, 3) to (3, 3). If (2, 3) is a
    // wall, S is still tried from (2, 2) and leads to (3, 2).
    if (down(key)) step(m, key);
  }
}

// ---- drawing ----

void draw_hint(Handle h, Msgid text, int color) { draw_filled_hint(h, tr(text), color); }

void draw_filled_hint(Handle h, std::string_view shown, int color) {
  SetConsoleTextAttribute(h, color);
  h << shown << "\n\n";
}

void draw_tile(Handle h, const Tile& tile) {
  if (tile.color >= 0) SetConsoleTextAttribute(h, tile.color);
  h << trc(tile.context, tile.glyph);
}

void draw_cells(Handle h, const Maze& m, const Tiles& tiles, const Overlay& overlay) {
  for (int r = 0; r < m.rows; ++r) {
    for (int col = 0; col < m.cols; ++col) {
      if (overlay) {
        // A tile from the overlay hides even the player, since it skips the rest of the loop body.
        if (std::optional<Tile> t = overlay(r, col)) {
          draw_tile(h, *t);
          continue;
        }
      }
      if (m.at(r, col)) {
        draw_tile(h, {NC_("glyph", "我"), 7});
        continue;
      }
      int code = m.code(r, col);
      auto it = tiles.find(code);
      // A code that is neither listed nor 0 writes nothing at all, not even blanks, so the cells
      // after it in the row move left.
      if (it != tiles.end()) {
        draw_tile(h, it->second);
      } else if (code == 0) {
        h << "  ";
      }
    }
    h << "\n";
  }
}

void draw(Handle h, const Maze& m, const Tiles& tiles) {
  draw_cells(h, m, tiles);
  colorclear(h);
}

View view(const Maze& m, int radius) {
  const Pos& p = m.player;
  // With radius 2 and the player in row 1 of 10, the rows shown are 0 to 3: the side cut off is
  // not made up on the other.
  return {std::max(0, p.row - radius), std::min(m.rows - 1, p.row + radius),
          std::max(0, p.col - radius), std::min(m.cols - 1, p.col + radius)};
}

// ---- the energy gun ----

bool in_range(Pos from, Pos64 target, char key) {
  // The distance is signed along the key's direction, so a target behind or on the same cell
  // fails. From column 5, 'D' reaches columns 6 and 7.
  auto near = [](std::int64_t d) { return d == 1 || d == 2; };
  switch (key) {
    case 'D':
      return target.row == from.row && near(target.col - from.col);
    case 'A':
      return target.row == from.row && near(from.col - target.col);
    case 'S':
      return target.col == from.col && near(target.row - from.row);
    default:
      return target.col == from.col && near(from.row - target.row);
  }
}

bool shoot(Pos from, Pos64 target) {
  // A target is in reach in at most one direction, and that direction's chord alone is asked for.
  return (in_range(from, target, 'D') && GUN_D()) || (in_range(from, target, 'A') && GUN_A()) ||
         (in_range(from, target, 'S') && GUN_S()) || (in_range(from, target, 'W') && GUN_W());
}

// ---- stories and endings ----

void interlude(Handle h, Msgid story) {
  cls();
  print(story, h);
  h << tr("\n按任意键继续游戏\n");
  pause();
}

void first_clear(Handle h, const Maze& m) {
  if (cs[1] != m.level - 1) return;
  cs[1] = m.level;
  // Coins are paid before the code is made, so the code holds them: 50 coins and an award of 10
  // are saved as 60.
  get_coin(h, m.coins);
  // The chapter-2 progress goes into the code as it stands: a 0 there would
  // drop progress the player typed in at login from the file they save into.
  const std::string code = out(coin, m.level, cs[2], ac, shop);
  if (!output(code)) {
    // A save that did not land is said, as on the hub, so the code is not lost.
    SetConsoleTextAttribute(h, 12);
    h << tr("存档文件无法写入,请记下存档码:") << code << "\n";
    SetConsoleTextAttribute(h, 6);  // as the award left it
  }
}

void clear_level(Handle h, const Maze& m, Msgid text, Msgid return_line) {
  events::cleared();
  cls();
  print(text, h);
  // Skipping the text only makes print() return early, so the award and the save still follow.
  first_clear(h, m);
  // Appears in the colour in force: 6 after an award, 7 on a replay, as print() left it.
  if (!return_line.empty()) h << "\n" << tr(return_line) << "\n";
  pause();
}

void fail_level(Handle h, Msgid text, Msgid return_line) {
  events::lost();
  cls();
  print(text, h);
  h << "\n" << tr(return_line) << "\n";
  pause();
}

}  // namespace mzq
