// The one diff of a frame: what a display shows against the screen model it
// is to show, as the runs of cells to write. The terminal's ANSI renderer,
// the Windows console's writer and the asciicast (through the renderer) all
// send what it yields, so they agree on what changed.
#pragma once

#include <functional>
#include <vector>

#include "console/screen.h"

namespace mzq {

// Blanks look the same in every colour (the background is the same), so a
// blank never forces a colour change or a rewrite.
bool same_look(const Cell& a, const Cell& b);

// Cells [from, to) of `row` to write from the model: whole glyphs, a wide one
// with both halves. [span_from, span_to) holds them and the halves of wide
// glyphs the display blanks because half of them was written over.
struct Run {
  int row, from, to;
  int span_from, span_to;
};

class FrameDiff {
 public:
  // The display's size, every cell showing `fill` (a blank after a clear;
  // a cell no model holds when what it shows is not known).
  void reset(int rows, int cols, const Cell& fill = Cell{});
  int rows() const { return static_cast<int>(shown_.size()); }
  int cols() const { return shown_.empty() ? 0 : static_cast<int>(shown_[0].size()); }
  const Cell& shown(int row, int col) const { return shown_[row][col]; }

  // Takes the top-left part of `want` that fits as shown, calling `run` for
  // each stretch of cells that changed, row by row, left to right. A wide
  // glyph the display's right edge would cut is left out.
  void diff(const Screen& want, const std::function<void(const Run&)>& run);

 private:
  std::vector<std::vector<Cell>> shown_;
};

}  // namespace mzq
