// The renderer: a diff of the screen model against what the terminal shows.
#include "console/render.h"

#include <algorithm>

namespace mzq {

namespace {

// Blanks look the same in every colour (the background is the same), so a
// blank never forces a colour change or a rewrite.
bool same(const Cell& a, const Cell& b) {
  return a.glyph == b.glyph && (a.glyph == " " || a.color == b.color);
}

}  // namespace

int ansi_color(int attr) {
  // Console attributes: 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 yellow,
  // 7 light grey, 8 grey; 9..15 the bright versions of 1..7.
  static constexpr int table[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  return table[attr & 0x0f];
}

void Renderer::resize(int cols, int rows) {
  cols_ = std::max(cols, 1);
  rows_ = std::max(rows, 1);
  shown_.assign(rows_, std::vector<Cell>(cols_));
  full_ = true;
}

void Renderer::move(std::string& out, int row, int col) {
  if (row == row_ && col == col_) return;
  if (row == row_ && col > col_ && col_ >= 0) {
    // A short hop over cells the terminal shows already: write them again
    // where that is shorter than a cursor move and changes nothing.
    const auto& shown = shown_[row];
    bool plain = col - col_ <= 3;
    for (int c = col_; plain && c < col; ++c) {
      plain = !shown[c].glyph.empty() && (c + 1 >= cols_ || !shown[c + 1].glyph.empty()) &&
              (shown[c].glyph == " " || shown[c].color == color_);
    }
    if (plain) {
      for (int c = col_; c < col; ++c) out += shown[c].glyph;
    } else {
      out += "\x1b[" + std::to_string(col - col_) + "C";
    }
  } else if (row == row_ && col == 0) {
    out += '\r';
  } else if (row == row_ + 1 && col == 0 && row_ >= 0) {
    out += "\r\n";  // never at the last row here: that row is the lowest we touch
  } else {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  }
  row_ = row;
  col_ = col;
}

std::string Renderer::frame(const Screen& model, bool cursor_visible) {
  std::string out;
  if (full_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    for (auto& row : shown_) std::fill(row.begin(), row.end(), Cell{});
    color_ = -1;
    row_ = col_ = 0;
    cursor_visible_ = -1;
    full_ = false;
  }
  const int rows = std::min(rows_, model.rows());
  const int cols = std::min(cols_, model.cols());
  for (int r = 0; r < rows; ++r) {
    auto& shown = shown_[r];
    const auto& want = model.line(r);
    for (int c = 0; c < cols; ++c) {
      if (same(shown[c], want[c])) continue;
      int at = c;
      if (want[c].glyph.empty()) {
        if (c == 0) continue;  // a right half without its left: nothing to draw
        at = c - 1;            // redraw the wide glyph this half belongs to
      }
      const Cell& cell = want[at];
      if (cell.glyph.empty()) continue;
      bool wide = at + 1 < model.cols() && want[at + 1].glyph.empty();
      if (wide && at + 1 >= cols) continue;  // cut by the terminal's edge: left out
      move(out, r, at);
      if (cell.glyph != " " && cell.color != color_) {
        out += "\x1b[" + std::to_string(ansi_color(cell.color)) + "m";
        color_ = cell.color;
      }
      out += cell.glyph;
      // The terminal blanks the other half of a wide glyph it writes over.
      if (shown[at].glyph.empty() && at > 0) shown[at - 1] = Cell{};
      int end = at + (wide ? 2 : 1);
      if (end < cols_ && shown[end].glyph.empty()) shown[end] = Cell{};
      shown[at] = cell;
      if (wide) shown[at + 1] = want[at + 1];
      col_ = end;
      if (col_ >= cols_) row_ = col_ = -1;  // pending wrap: the position is not certain
      c = end - 1;
    }
  }
  if (cursor_visible) {
    int row = std::clamp(model.cursor_row(), 0, rows_ - 1);
    int col = std::clamp(model.cursor_col(), 0, cols_ - 1);
    move(out, row, col);
  }
  if (static_cast<int>(cursor_visible) != cursor_visible_) {
    out += cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_visible_ = cursor_visible;
  }
  if (out.empty()) return out;
  return "\x1b[?2026h" + out + "\x1b[?2026l";
}

}  // namespace mzq
