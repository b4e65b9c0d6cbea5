// The typewriter that types out every story passage.
#include <cstdint>

#include "console/text.h"
#include "levels/console_api.h"

namespace mzq {

void print(Msgid story, Handle h) {
  const std::string_view text = tr(story);
  // A language of words apart needs its blanks: there a line end ends a
  // line, as Chinese stories end theirs with a blank.
  const bool blank_ends_line = !about(language()).words_apart;
  constexpr std::int64_t kByteMs = 30;
  constexpr std::int64_t kStarMs = 2000;
  Console& con = *h.get();
  SetConsoleTextAttribute(h, 13);
  // Deadlines against the monotonic clock, so time spent drawing is not added.
  std::int64_t deadline = con.now_ms();
  auto tick = [&](std::int64_t ms) {
    deadline += ms;
    con.flush();
    std::int64_t left = deadline - con.now_ms();
    if (left > 0) con.sleep_ms(left);
    poll();
    return exit();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = utf8_length(text, i);
    std::string_view glyph(text.data() + i, len);
    i += len;
    if (glyph == " " && blank_ends_line) {
      h << "\n";
    } else if (glyph != "*") {
      h << glyph;  // a glyph is written whole, then waited for byte by byte
    }
    std::int64_t first = glyph == "*" ? kStarMs + kByteMs : kByteMs;
    bool skipped = tick(first);
    for (int b = 1; !skipped && b < gbk_bytes(glyph); ++b) skipped = tick(kByteMs);
    if (skipped) {
      SetConsoleTextAttribute(h, 7);
      return;
    }
  }
  SetConsoleTextAttribute(h, 7);
  h << "\n";
}

}  // namespace mzq
