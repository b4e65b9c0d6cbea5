// The renderer: turns a screen model into the bytes that bring a terminal
// from what it shows to that model, sending the runs of cells the frame's
// diff (console/diff.h) found changed.
// Writes to a string, so it is testable without a terminal.
#pragma once

#include <string>

#include "console/diff.h"
#include "console/screen.h"

namespace mzq {

// The ANSI foreground colour of a console attribute 0..15 (1 is blue there,
// red here: the two palettes count differently).
int ansi_color(int attr);

class Renderer {
 public:
  Renderer(int cols, int rows) { resize(cols, rows); }

  // The terminal's size; the next frame redraws everything.
  void resize(int cols, int rows);

  // The bytes (UTF-8) that make the terminal show the top-left part of
  // `model` that fits, with the cursor where the model has it; "" when the
  // terminal shows that already. A frame is wrapped in synchronized output.
  std::string frame(const Screen& model, bool cursor_visible);

  int cols() const { return cols_; }
  int rows() const { return rows_; }

 private:
  void move(std::string& out, int row, int col);

  int cols_ = 0, rows_ = 0;
  FrameDiff diff_;
  bool full_ = true;
  int color_ = -1;           // colour in force on the terminal, -1 its default
  int row_ = -1, col_ = -1;  // the terminal's cursor, -1 when not known
  int cursor_visible_ = -1;  // -1 when not known
};

}  // namespace mzq
