#include "console/screen.h"

#include "console/text.h"

namespace mzq {

void Screen::clear() {
  cells_.assign(rows_, std::vector<Cell>(cols_));
  row_ = col_ = 0;
}

void Screen::resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  clear();
}

void Screen::reshape(int cols, int rows) {
  int drop = row_ >= rows ? row_ - rows + 1 : 0;
  std::vector<std::vector<Cell>> cells(rows, std::vector<Cell>(cols));
  for (int r = 0; r < rows && r + drop < rows_; ++r) {
    const auto& from = cells_[r + drop];
    for (int c = 0; c < cols && c < cols_; ++c) cells[r][c] = from[c];
    // A wide glyph cut in half at the new right edge is blanked.
    if (cols < cols_ && from[cols].glyph.empty()) cells[r][cols - 1] = Cell{};
  }
  cells_ = std::move(cells);
  cols_ = cols;
  rows_ = rows;
  row_ -= drop;
  scrolls_ += drop;
  if (col_ > cols_) col_ = cols_;
}

void Screen::move_to(int row, int col) {
  row_ = row < 0 ? 0 : row >= rows_ ? rows_ - 1 : row;
  col_ = col < 0 ? 0 : col > cols_ ? cols_ : col;
}

void Screen::newline() {
  col_ = 0;
  if (++row_ >= rows_) {
    cells_.erase(cells_.begin());
    cells_.emplace_back(cols_);
    row_ = rows_ - 1;
    ++scrolls_;
  }
}

void Screen::put(std::string_view glyph, int width, int color) {
  if (col_ + width > cols_) newline();  // the terminal wraps a glyph that does not fit
  auto& row = cells_[row_];
  // Overwriting half of a wide glyph blanks its other half.
  if (row[col_].glyph.empty() && col_ > 0) row[col_ - 1] = Cell{" ", row[col_ - 1].color};
  if (col_ + width < cols_ && row[col_ + width].glyph.empty()) row[col_ + width].glyph = " ";
  row[col_] = Cell{std::string(glyph), color};
  if (width == 2) row[col_ + 1] = Cell{"", color};
  col_ += width;
}

void Screen::write(std::string_view utf8, int color) {
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t len = utf8_length(utf8, i);
    std::string_view g = utf8.substr(i, len);
    i += len;
    if (g == "\n") {
      newline();
    } else if (g == "\r") {
      col_ = 0;
    } else if (g == "\b") {
      if (col_ > 0) --col_;
    } else if (g == "\t") {
      do put(" ", 1, color);
      while (col_ % 8 != 0 && col_ < cols_);
    } else if (static_cast<unsigned char>(g[0]) >= 0x20 && g[0] != 0x7f) {
      put(g, glyph_width(utf8_decode(g)), color);
    }
  }
}

std::string Screen::text(int row) const {
  std::string s;
  for (const Cell& c : cells_[row]) s += c.glyph;
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string Screen::text() const {
  int last = rows_ - 1;
  while (last >= 0 && text(last).empty()) --last;
  std::string s;
  for (int r = 0; r <= last; ++r) s += text(r) + "\n";
  return s;
}

int Screen::color_of(int row, std::string_view needle) const {
  std::string s;
  std::vector<int> colors;  // colour of the cell each byte belongs to
  for (const Cell& c : cells_[row]) {
    s += c.glyph;
    colors.insert(colors.end(), c.glyph.size(), c.color);
  }
  std::size_t at = s.find(needle);
  return at == std::string::npos ? -1 : colors[at];
}

int Screen::find(std::string_view needle) const {
  for (int r = 0; r < rows_; ++r) {
    if (text(r).find(needle) != std::string::npos) return r;
  }
  return -1;
}

}  // namespace mzq
