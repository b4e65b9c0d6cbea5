// The maze-level frame shared by levels 1 to 7: the working grid, drawing
// from a tile table, bounded moves, the story gate, interludes, clear and fail.
// A level file keeps its own tiles, state and triggers and calls these.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "data/grid.h"
#include "levels/console_api.h"

namespace mzq {

// How one tile code is drawn. color -1 keeps the colour in force (floor).
struct Tile {
  std::string_view glyph;
  int color = -1;
  // Its catalogue context: "glyph", or "glyph:NAME" where one Chinese glyph
  // stands for two things (level 4's 电 is the TV, elsewhere the flashlight).
  std::string_view context = "glyph";
};
// A level's tile table. Code 0 not listed draws as two blanks in the current
// colour; any other code not listed draws nothing.
using Tiles = std::map<int, Tile>;

struct Pos {
  int row = 0;
  int col = 0;
  bool operator==(const Pos&) const = default;
};

// A position that may lie far off the map (level 7 throws its monster
// there): 64-bit, so that no distance to it overflows.
struct Pos64 {
  std::int64_t row, col;
  bool is(int r, int col_) const { return row == r && col == col_; }
};

// The cells an ordinary move may reach, both ends included.
struct Bounds {
  int min_row, max_row, min_col, max_col;
};
constexpr int kNoBound = INT_MAX;  // as max_row (and -kNoBound as min_row): rows unbounded

// The constant values of one level.
struct MazeLevel {
  int number;  // 1 to 7: the level N of the story gate and the first clear
  data::Grid grid;
  Pos start;
  Bounds bounds;
  int coins = 10;  // paid on the first clear
};

// A code that no grid holds: what code() answers outside the grid.
constexpr int kOutside = INT_MIN;

// One attempt at a level: the working grid and the player.
struct Maze {
  int level = 0;
  int rows = 0, cols = 0;
  std::vector<int> cells;  // row by row; (r, c) is element r * cols + c
  Pos player;
  Bounds bounds{};
  int coins = 10;
  // Whether a move with `key` ('D', 'A', 'S', 'W') may enter a cell holding
  // `code`. Levels replace it to add blocking codes or to block nothing.
  std::function<bool(char key, int code)> blocks = [](char, int code) { return code == 1; };

  // Cells are addressed as elements of the row-major array, so a column past
  // the right edge is the start of the next row; only elements outside the
  // array are outside the grid.
  bool in_grid(int r, int col) const;
  int code(int r, int col) const;       // kOutside outside the grid
  void set(int r, int col, int value);  // a write outside the grid is dropped
  int here() const { return code(player.row, player.col); }
  bool at(int r, int col) const { return player == Pos{r, col}; }  // the player stands there
};

// Start of a level: clears the screen; when the level is the next to clear
// and story display is on, types `intro`, writes `after_intro` (its continue
// line, exactly as the level writes it) and waits for a key; then copies the
// grid and puts the player on the start cell.
Maze open_maze(Handle h, const MazeLevel& level, Msgid intro, Msgid after_intro);
// The working grid and player alone, without screen or story (tests, replays).
Maze make_maze(const MazeLevel& level);

// The cell a key leads to from `from`.
Pos target(Pos from, char key);
// One ordinary move: within the bounds and not blocked. True when made.
bool step(Maze& m, char key);
// The movement keys in the level's order, each tested once, each starting
// from where the earlier ones left the player.
void move(Maze& m, std::string_view order);

// The energy gun's reach: a target one or two cells from `from` in the
// direction of `key` ('D', 'A', 'S', 'W').
bool in_range(Pos from, Pos64 target, char key);
// A shot at `target`: the gun chord of a direction it is in reach in, the
// directions tested in the order D, A, S, W.
bool shoot(Pos from, Pos64 target);

// The hint line: its colour, the text and two line ends.
void draw_hint(Handle h, Msgid text, int color = 13);
// The same for a hint translated already, to fill a number into it.
void draw_filled_hint(Handle h, std::string_view shown, int color = 13);

// A drawing rule that goes before the player and the tile table: a tile to
// draw for this cell, or nothing to let the usual rules draw it.
using Overlay = std::function<std::optional<Tile>(int row, int col)>;
void draw_tile(Handle h, const Tile& tile);
// The grid, row by row: the overlay, else "我" in default on the player's
// cell, else the tile table. The colour is left as the last glyph set it.
void draw_cells(Handle h, const Maze& m, const Tiles& tiles, const Overlay& overlay = {});
// draw_cells, then the default colour (levels 1 to 3).
void draw(Handle h, const Maze& m, const Tiles& tiles);

// The part of the grid a light of `radius` shows around the player, clipped
// at the grid's edges.
struct View {
  int top, bottom, left, right;
  bool contains(int r, int col) const {
    return r >= top && r <= bottom && col >= left && col <= right;
  }
};
View view(const Maze& m, int radius);

// An interlude: clear, type the story, the continue line, wait for a key.
void interlude(Handle h, Msgid story);

// The bookkeeping of a first clear (the level is the next to clear): raises
// progress, pays the coins and writes the save code. Nothing on a replay.
void first_clear(Handle h, const Maze& m);
// A clear: clear the screen, type the text, first_clear, the return line
// (after an empty line) where the level has one, wait for a key.
void clear_level(Handle h, const Maze& m, Msgid text, Msgid return_line = {});
// A fail: clear the screen, type the text, an empty line, the return line,
// wait for a key. Nothing of the attempt is kept.
void fail_level(Handle h, Msgid text, Msgid return_line);

}  // namespace mzq
