/*
 * Applies key events to one line, keeping the line, the byte count of each glyph and the echo in
 * step, so that Backspace takes the same bytes from all three.
 */
#include "console/line_editor.h"

#include "console/text.h"

namespace mzq {

LineEditor::Result LineEditor::feed(const KeyEvent& e, int color) {
  if (e.kind != KeyEvent::press && e.kind != KeyEvent::repeat && e.kind != KeyEvent::glyph)
    return ignored;
  if (e.vk == kKeyReturn) {
    screen_.write("\n", color);
    return entered;
  }
  if (e.vk == kKeyBack) {
    if (typed_.empty()) return ignored;
    // A glyph of three bytes left a 3 in typed_, so one Backspace cuts three bytes and never
    // splits a character.
    std::size_t bytes = typed_.back();
    typed_.pop_back();
    line_.resize(line_.size() - bytes);
    screen_.unwrite(bytes);  // the echo is the last thing written
    return edited;
  }
  Result result = ignored;
  std::string_view text = e.text;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_length(text, i);
    std::string_view glyph = text.substr(i, len);
    i += len;
    // Skips just this glyph: when a long one would pass kMaxLine, a shorter one later in the same
    // text may still fit.
    if (static_cast<unsigned char>(glyph[0]) < 0x20 || line_.size() + len > kMaxLine) continue;
    screen_.write(glyph, color);
    typed_.push_back(len);
    line_ += glyph;
    result = edited;
  }
  return result;
}

LineEditor::Result LineEditor::feed_all(std::deque<TimedKey>& queue, int color) {
  Result result = ignored;
  while (!queue.empty()) {
    KeyEvent e = std::move(queue.front().ev);
    queue.pop_front();
    Result r = feed(e, color);
    if (r == entered) return entered;
    if (r == edited) result = edited;
  }
  return result;
}

}  // namespace mzq
