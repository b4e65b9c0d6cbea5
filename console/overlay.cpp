/*
 * Sizes the screen model for a window and draws, into a Screen, the message box and the notice
 * about a small window. Nothing here keeps state between calls or touches the terminal: a caller
 * passes sizes in and finds the result in the model. shows_all() only reads the model, to tell
 * whether a small window cuts off anything that matters.
 */
#include "console/overlay.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/text.h"
#include "console/tr.h"

namespace mzq {

Size model_size(Size window, Size min) {
  // The upper bound is raised to `min` where `min` is the larger, because std::clamp needs its low
  // bound not to exceed its high one. With a minimum of 80 columns, windows of 60, 120 and 400
  // give 80, 120 and 250.
  return {std::clamp(window.cols, min.cols, std::max(min.cols, kMaxSize.cols)),
          std::clamp(window.rows, min.rows, std::max(min.rows, kMaxSize.rows))};
}

void draw_message_box(Screen& screen, Size visible, std::string_view text,
                      std::string_view caption) {
  const std::string ok = tr("[ 确定 ]");
  const std::string mark = "[X] ";
  // The widest of the three text rows sets the inner width, so the padding computed below cannot
  // be negative; the 4 added next are the "| " and " |" at the sides.
  int inner = std::max({text_width(mark) + text_width(text), text_width(caption), text_width(ok)});
  int width = inner + 4;
  int cols = std::min(visible.cols, screen.cols());
  int rows = std::min(visible.rows, screen.rows());
  // The box is 7 rows high: in 25 visible rows it starts at row 9. With too little space it starts
  // at 0, so its beginning is what stays visible.
  int top = std::max(0, (rows - 7) / 2);
  int left = std::max(0, (cols - width) / 2);
  std::string border = "+" + std::string(static_cast<std::size_t>(width - 2), '-') + "+";
  auto row = [&](int r, const std::vector<std::pair<std::string, int>>& parts, int used) {
    screen.move_to(top + r, left);
    screen.write("| ", 7);
    for (const auto& [s, color] : parts) screen.write(s, color);
    screen.write(std::string(static_cast<std::size_t>(std::max(inner - used, 0)), ' ') + " |", 7);
  };
  screen.move_to(top, left);
  screen.write(border, 7);
  row(1, {{std::string(caption), 15}}, text_width(caption));
  screen.move_to(top + 2, left);
  screen.write(border, 7);
  row(3, {{mark, 12}, {std::string(text), 7}}, text_width(mark) + text_width(text));
  row(4, {}, 0);
  // An odd remainder goes to the right: with 21 inner columns and a button of 8, the pad is 6 and
  // row() fills the last 7.
  int pad = (inner - text_width(ok)) / 2;
  row(5, {{std::string(static_cast<std::size_t>(pad), ' '), 7}, {ok, 11}}, pad + text_width(ok));
  screen.move_to(top + 6, left);
  screen.write(border, 7);
}

void draw_too_small(Screen& screen, Size need, Size now) {
  std::string size = std::to_string(now.cols) + " x " + std::to_string(now.rows);
  std::string needed = std::to_string(need.cols) + " x " + std::to_string(need.rows);
  screen.clear();
  // Said in English as well, unless the language is one of words apart
  // (English, or its like): the player may not read the one chosen.
  std::string said =
      fmt(tr("终端窗口太小了:需要 %s (列 x 行),现在是 %s。\n请把窗口放大,游戏会接着进行。\n"),
          needed, size);
  if (!about(language()).words_apart)
    said +=
        "The terminal is too small: " + needed + " needed, " + size + " now. Please enlarge it.";
  screen.write(said, 7);
}

bool shows_all(const Screen& model, bool cursor_visible, Size window) {
  if (model.cols() <= window.cols && model.rows() <= window.rows) return true;
  // Only the cursor's row counts, not its column. Blank cells to the right of or below the text
  // may be cut off.
  int rows = cursor_visible ? model.cursor_row() + 1 : 0;
  int cols = 0;
  for (int r = 0; r < model.rows(); ++r) {
    const auto& line = model.line(r);
    for (int c = model.cols() - 1; c >= 0; --c) {
      if (line[c].glyph != " ") {
        rows = std::max(rows, r + 1);
        cols = std::max(cols, c + 1);
        break;
      }
    }
  }
  return rows <= window.rows && cols <= window.cols;
}

}  // namespace mzq
