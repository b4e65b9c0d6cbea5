// A model of what a terminal shows: cells with a glyph and a colour, a
// cursor, line ends and scrolling. The scripted console keeps one for tests;
// the terminal keeps one to send only what changed.
//
// The game writes each screen in sequence after a clear, so the model keeps
// what was written since (as far as it is still on the screen): a new size
// lays that out again as the game wrote it, wrapped where it wrapped then.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mzq {

struct Cell {
  std::string glyph = " ";  // "" for the right half of a wide glyph
  int color = 7;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen(int cols, int rows) : cols_(cols), rows_(rows) { clear(); }

  void clear();
  void write(std::string_view utf8, int color);
  // Takes back the last `bytes` bytes written (a glyph typed and erased).
  void unwrite(std::size_t bytes);
  void resize(int cols, int rows);
  // A new size that keeps what is shown: what was written since the last
  // clear laid out again (the top rows scrolled away when it does not fit).
  // After a move_to, what is shown is cut at the right instead.
  void reshape(int cols, int rows);
  // Puts the cursor at a cell (clamped to the screen).
  void move_to(int row, int col);

  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  // Rows scrolled off the top so far (to follow a position across scrolls).
  long scrolls() const { return scrolls_; }
  const Cell& at(int row, int col) const { return cells_[row][col]; }
  const std::vector<Cell>& line(int row) const { return cells_[row]; }

  // Text of a row without its trailing blanks.
  std::string text(int row) const;
  // All rows, each ended by '\n', trailing empty rows dropped.
  std::string text() const;
  // The colour of the first cell of `needle` on `row`, or -1.
  int color_of(int row, std::string_view needle) const;
  // The first row holding `needle`, or -1.
  int find(std::string_view needle) const;

 private:
  void newline(std::size_t from);
  void put(std::string_view glyph, int width, int color, std::size_t at);
  void lay_out(std::string_view glyph, int color, bool wrapped, std::size_t at);
  void relayout();
  void cut(int cols, int rows);

  int cols_, rows_;
  int row_ = 0, col_ = 0;
  long scrolls_ = 0;
  std::vector<std::vector<Cell>> cells_;

  // What was written since the last clear, from the first row still shown:
  // its bytes, and for each glyph's first byte its colour, plus kWrapped when
  // it did not fit at the end of a row when written.
  static constexpr unsigned char kWrapped = 0x10;
  std::string log_;
  std::basic_string<unsigned char> attrs_;
  std::vector<std::size_t> row_start_;  // where in the log each row begins
  bool replaying_ = false;
  bool exact_ = true;  // false once move_to broke the sequence, until a clear
};

}  // namespace mzq
