// The real terminal: raw mode, the alternate screen, colours, keys (legacy or
// the kitty keyboard protocol), and restoring everything on every way out.
#pragma once

#include <memory>
#include <string>

#include "console/console.h"
#include "console/overlay.h"

namespace mzq {

class Session;

class Terminal : public Console {
 public:
  // Takes over the terminal on stdin/stdout; nullptr (and *error set) when
  // they are not a terminal. A smaller window than `min` gets a notice once
  // what the game shows does not fit. With a session, the terminal records
  // what it takes in, or replays the session's keys in place of the keyboard's.
  static std::unique_ptr<Terminal> open(std::string* error, Size min, Session* session = nullptr);
  // Gives the terminal back as it was; safe to call more than once.
  virtual void restore() = 0;
  // Text in the terminal's encoding (UTF-8, or GBK when the locale says so).
  virtual std::string to_locale(std::string_view utf8) const = 0;
};

}  // namespace mzq
