#include "console/screen.h"

#include <algorithm>

#include "console/text.h"

namespace mzq {

namespace {
// A screen rewritten in place for ever (\r, \b) would grow the log without
// end: past this it is dropped, and a new size cuts what is shown instead.
constexpr std::size_t kMaxLog = 1 << 18;
}  // namespace

void Screen::clear() {
  cells_.assign(rows_, std::vector<Cell>(cols_));
  row_ = col_ = 0;
  log_.clear();
  attrs_.clear();
  row_start_.assign(rows_, 0);
  exact_ = true;
}

void Screen::resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  clear();
}

void Screen::reshape(int cols, int rows) {
  if (!exact_) {
    cut(cols, rows);
    return;
  }
  cols_ = cols;
  rows_ = rows;
  relayout();
}

void Screen::cut(int cols, int rows) {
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

// Lays the log out again on an empty screen of the current size. Rows that
// scroll away now stay in the log: a larger size brings them back.
void Screen::relayout() {
  std::string log = std::move(log_);
  std::basic_string<unsigned char> attrs = std::move(attrs_);
  long scrolls = scrolls_;
  clear();
  log_ = std::move(log);
  attrs_ = std::move(attrs);
  replaying_ = true;
  for (std::size_t i = 0; i < log_.size();) {
    std::size_t len = utf8_length(log_, i);
    lay_out(std::string_view(log_).substr(i, len), attrs_[i] & 0x0f, (attrs_[i] & kWrapped) != 0,
            i);
    i += len;
  }
  replaying_ = false;
  scrolls_ = scrolls;
}

void Screen::unwrite(std::size_t bytes) {
  if (!exact_) {
    // Without the log: step back over the glyph before the cursor, blanking it.
    int width = col_ > 1 && cells_[row_][col_ - 1].glyph.empty() ? 2 : 1;
    if (col_ < width) return;
    col_ -= width;
    for (int c = col_; c < col_ + width; ++c) cells_[row_][c] = Cell{};
    return;
  }
  std::size_t keep = log_.size() - std::min(bytes, log_.size());
  log_.resize(keep);
  attrs_.resize(keep);
  relayout();
}

void Screen::move_to(int row, int col) {
  exact_ = false;  // what follows is no longer a sequence the log can replay
  log_.clear();
  attrs_.clear();
  row_ = row < 0 ? 0 : row >= rows_ ? rows_ - 1 : row;
  col_ = col < 0 ? 0 : col > cols_ ? cols_ : col;
}

// To the start of the next row, which begins at log offset `from`.
void Screen::newline(std::size_t from) {
  col_ = 0;
  if (++row_ < rows_) {
    row_start_[row_] = from;
    return;
  }
  cells_.erase(cells_.begin());
  cells_.emplace_back(cols_);
  row_ = rows_ - 1;
  ++scrolls_;
  row_start_.erase(row_start_.begin());
  row_start_.push_back(from);
  if (!replaying_ && exact_) {
    // Scrolled off as it was written: gone, the log starts at the top row.
    std::size_t drop = row_start_.front();
    log_.erase(0, drop);
    attrs_.erase(0, drop);
    for (std::size_t& at : row_start_) at -= drop;
  }
}

// One glyph at log offset `at`; `wrapped`: it did not fit when written.
void Screen::lay_out(std::string_view g, int color, bool wrapped, std::size_t at) {
  if (wrapped && col_ > 0) newline(at);
  if (g == "\n") {
    newline(at + 1);
  } else if (g == "\r") {
    col_ = 0;
  } else if (g == "\b") {
    if (col_ > 0) --col_;
  } else if (g == "\t") {
    do put(" ", 1, color, at);
    while (col_ % 8 != 0 && col_ < cols_);
  } else if (g.size() == 1 && static_cast<unsigned char>(g[0]) >= 0x80) {
    put("\xef\xbf\xbd", 1, color, at);  // no UTF-8: a terminal might take it for a control
  } else if (static_cast<unsigned char>(g[0]) >= 0x20 && g[0] != 0x7f) {
    const char32_t cp = utf8_decode(g);
    const int width = steers_terminal(cp) ? 1 : glyph_width(cp);
    if (col_ + width > cols_ && !replaying_ && exact_) attrs_[at] |= kWrapped;
    if (steers_terminal(cp)) {
      const std::string escaped = escape_controls(g);
      for (std::size_t i = 0; i < escaped.size(); ++i)
        put(std::string_view(escaped).substr(i, 1), 1, color, at);
    } else {
      put(g, width, color, at);
    }
  }
}

void Screen::put(std::string_view glyph, int width, int color, std::size_t at) {
  if (width == 0) {  // a combining mark joins the glyph before it, as a terminal draws it
    int c = col_ - 1;
    if (c > 0 && cells_[row_][c].glyph.empty()) --c;
    if (c >= 0) cells_[row_][c].glyph += glyph;
    return;
  }
  if (width > cols_) {  // a wide glyph in a one-column window: a blank stands in
    glyph = " ";
    width = 1;
  }
  if (col_ + width > cols_) newline(at);  // the terminal wraps a glyph that does not fit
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
    std::size_t at = log_.size();
    if (exact_) {
      if (at + len > kMaxLog) {
        exact_ = false;
        log_.clear();
        attrs_.clear();
      } else {
        log_ += g;
        attrs_ += static_cast<unsigned char>(color & 0x0f);
        attrs_.append(len - 1, 0);
      }
    }
    lay_out(g, color, false, at);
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
