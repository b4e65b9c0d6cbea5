#include "console/diff.h"

#include <algorithm>

namespace mzq {

bool same_look(const Cell& a, const Cell& b) {
  return a.glyph == b.glyph && (a.glyph == " " || a.color == b.color);
}

void FrameDiff::reset(int rows, int cols, const Cell& fill) {
  shown_.assign(std::max(rows, 0), std::vector<Cell>(std::max(cols, 0), fill));
}

void FrameDiff::diff(const Screen& want, const std::function<void(const Run&)>& run) {
  const int rows = std::min(this->rows(), want.rows());
  const int cols = std::min(this->cols(), want.cols());
  const int width = this->cols();
  for (int r = 0; r < rows; ++r) {
    auto& shown = shown_[r];
    const auto& line = want.line(r);
    Run open{r, -1, -1, -1, -1};
    auto close = [&] {
      if (open.from >= 0) run(open);
      open = Run{r, -1, -1, -1, -1};
    };
    for (int c = 0; c < cols; ++c) {
      if (same_look(shown[c], line[c])) continue;
      int at = c;
      if (line[c].glyph.empty()) {
        if (c == 0) continue;  // a right half without its left: nothing to draw
        at = c - 1;            // redraw the wide glyph this half belongs to
      }
      const Cell& cell = line[at];
      if (cell.glyph.empty()) continue;
      const bool wide = at + 1 < want.cols() && line[at + 1].glyph.empty();
      if (wide && at + 1 >= cols) continue;  // cut by the display's edge: left out
      if (open.from >= 0 && at != open.to) close();
      if (open.from < 0) open.from = open.span_from = at;
      // Writing over half of a wide glyph blanks its other half.
      if (shown[at].glyph.empty() && at > 0) {
        shown[at - 1] = Cell{};
        open.span_from = std::min(open.span_from, at - 1);
      }
      const int end = at + (wide ? 2 : 1);
      open.to = open.span_to = end;
      if (end < width && shown[end].glyph.empty()) {
        shown[end] = Cell{};
        open.span_to = end + 1;
      }
      shown[at] = cell;
      if (wide) shown[at + 1] = line[at + 1];
      c = end - 1;
    }
    close();
  }
}

}  // namespace mzq
