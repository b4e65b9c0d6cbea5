// The real terminal: raw mode, the alternate screen, colours, keys (legacy or
// the kitty keyboard protocol), and restoring everything on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/input.h"
#include "console/overlay.h"
#include "console/screen.h"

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

// What the terminal and the Windows console do alike: the game draws on a
// screen model, which flush() brings to the screen, and its keys come
// through the shared input loop over the back end's pump.
class ModelConsole : public Terminal, protected InputSource {
 public:
  void set_color(int attr) override { color_ = attr & 0x0f; }
  void write(std::string_view text) override { model_.write(text, color_); }
  void clear() override { model_.clear(); }
  void show_cursor(bool visible) override { cursor_ = visible; }
  void wait_key() override {
    flush();
    input_.wait_key();
  }
  void poll_keys() override { input_.poll_keys(); }
  bool key_down(int vk) override { return input_.key_down(vk); }
  void sleep_ms(std::int64_t ms) override {
    flush();
    input_.sleep_ms(ms);
  }
  std::int64_t now_ms() override { return clock_ms(); }

 protected:
  explicit ModelConsole(Size model) : model_(model.cols, model.rows), input_(*this) {}
  std::optional<std::string> read_line() override {
    flush();
    return input_.read_line(model_, color_, [this] { flush(); });
  }

  Screen model_;
  int color_ = 7;
  bool cursor_ = true;
  InputLoop input_;
};

}  // namespace mzq
