// What the terminal draws over the game: the message box and the notice that
// the window is too small. Pure drawing on a screen model.
#pragma once

#include <string_view>

#include "console/screen.h"

namespace mzq {

struct Size {
  int cols, rows;
};

// The most of a window the game tracks and draws, well beyond its largest
// screen: a huge window costs no more memory or time than this.
constexpr Size kMaxSize{250, 100};

// The screen model's size for a window: at least `min`, at most kMaxSize.
Size model_size(Size window, Size min);

// Whether a window of `window` shows all that `model` holds: its text, and
// the cursor's row when the cursor is visible.
bool shows_all(const Screen& model, bool cursor_visible, Size window);

// A box with a caption, the text and an OK button, centred in the top-left
// `visible` part of `screen` (what the terminal shows of it).
void draw_message_box(Screen& screen, Size visible, std::string_view text,
                      std::string_view caption);

// The notice that the terminal, `now` in size, is smaller than `need`; on a
// screen of the terminal's size (or what of it is kept).
void draw_too_small(Screen& screen, Size need, Size now);

}  // namespace mzq
