// The renderer: the frame's diff as terminal bytes.
#include "console/render.h"

#include <algorithm>

namespace mzq {

int ansi_color(int attr) {
  // Console attributes: 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 yellow,
  // 7 light grey, 8 grey; 9..15 the bright versions of 1..7.
  static constexpr int table[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  return table[attr & 0x0f];
}

void Renderer::resize(int cols, int rows) {
  cols_ = std::max(cols, 1);
  rows_ = std::max(rows, 1);
  diff_.reset(rows_, cols_);
  full_ = true;
}

void Renderer::move(std::string& out, int row, int col) {
  if (row == row_ && col == col_) return;
  if (row == row_ && col > col_ && col_ >= 0) {
    // A short hop over cells the terminal shows already: write them again
    // where that is shorter than a cursor move and changes nothing.
    auto shown = [&](int c) -> const Cell& { return diff_.shown(row, c); };
    bool plain = col - col_ <= 3;
    for (int c = col_; plain && c < col; ++c) {
      plain = !shown(c).glyph.empty() && (c + 1 >= cols_ || !shown(c + 1).glyph.empty()) &&
              (shown(c).glyph == " " || shown(c).color == color_);
    }
    if (plain) {
      for (int c = col_; c < col; ++c) out += shown(c).glyph;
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
    diff_.reset(rows_, cols_);
    color_ = -1;
    row_ = col_ = 0;
    cursor_visible_ = -1;
    full_ = false;
  }
  diff_.diff(model, [&](const Run& run) {
    move(out, run.row, run.from);
    const auto& line = model.line(run.row);
    for (int c = run.from; c < run.to; ++c) {
      const Cell& cell = line[c];
      if (cell.glyph.empty()) continue;  // the right half of the glyph just written
      if (cell.glyph != " " && cell.color != color_) {
        out += "\x1b[" + std::to_string(ansi_color(cell.color)) + "m";
        color_ = cell.color;
      }
      out += cell.glyph;
    }
    col_ = run.to;
    if (col_ >= cols_) row_ = col_ = -1;  // pending wrap: the position is not certain
  });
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
