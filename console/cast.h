// asciicast v2, the format of asciinema and asciinema-player: a header line
// (the terminal's size and a title), then one line per event, what the
// terminal received ("o") or a new size ("r"), with its time in seconds.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace mzq {

class CastWriter {
 public:
  CastWriter(std::ostream& out, int cols, int rows, std::string_view title);
  // `bytes` (UTF-8) reached the terminal `ms` after the start.
  void output(std::int64_t ms, std::string_view bytes);
  void resize(std::int64_t ms, int cols, int rows);
  bool ok() const { return static_cast<bool>(out_); }

 private:
  void event(std::int64_t ms, char code, std::string_view data);
  std::ostream& out_;
};

// A JSON string literal of `text`: UTF-8 kept as it is, control bytes
// escaped, and each byte that is no UTF-8 as U+FFFD.
std::string json_string(std::string_view text);

}  // namespace mzq
