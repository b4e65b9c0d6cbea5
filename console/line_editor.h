// Typing a line: each glyph echoed on the screen model, Backspace taking
// back a whole glyph (one or two columns), Enter ending the line. Pure: key
// events in, the screen model and the line out.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/keystate.h"
#include "console/screen.h"

namespace mzq {

class LineEditor {
 public:
  static constexpr std::size_t kMaxLine = 4096;  // bytes of one typed line

  enum Result { ignored, edited, entered };

  explicit LineEditor(Screen& screen) : screen_(screen) {}

  // One key event, echoed in `color`; `entered` once Enter ended the line.
  Result feed(const KeyEvent& e, int color);
  // The queued keys in turn, taken off the queue: `entered` at Enter, with
  // the keys after it left queued; else `edited` if any changed the line.
  Result feed_all(std::deque<TimedKey>& queue, int color);
  const std::string& line() const { return line_; }

 private:
  Screen& screen_;
  std::vector<std::size_t> typed_;  // bytes of each glyph typed
  std::string line_;
};

}  // namespace mzq
