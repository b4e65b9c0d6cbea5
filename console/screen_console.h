// What the consoles over a screen model share: the terminals' (platform/),
// the headless replay's and the tests' scripted one. The colour in force,
// text, clearing and the cursor go to the screen model; keys, sleeps and
// typed lines go through the one input loop over the console's own source.
// Each console says how the screen reaches the player (flush) and where its
// loop lives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/input.h"
#include "console/screen.h"

namespace mzq {

class ScreenConsole : public Console {
 public:
  // A console attribute's foreground, 0..15: the game sets no background.
  void set_color(int attr) override { color_ = attr & 0x0f; }
  void write(std::string_view text) override { screen_.write(text, color_); }
  void clear() override { screen_.clear(); }
  void show_cursor(bool visible) override { cursor_ = visible; }
  // What the game drew is shown before anything waits.
  void wait_key() override {
    flush();
    input().wait_key();
    keys_taken();
  }
  void poll_keys() override {
    input().poll_keys();
    keys_taken();
  }
  bool key_down(int vk) override { return input().key_down(vk); }
  void sleep_ms(std::int64_t ms) override {
    flush();
    input().sleep_ms(ms);
  }

 protected:
  ScreenConsole(int cols, int rows) : screen_(cols, rows) {}
  // A typed line, echoed on the screen as it comes.
  std::optional<std::string> read_line() override {
    flush();
    return input().read_line(screen_, color_, [this] { flush(); });
  }
  virtual InputLoop& input() = 0;
  // After keys were taken in.
  virtual void keys_taken() {}

  Screen screen_;
  int color_ = 7;
  bool cursor_ = true;
};

}  // namespace mzq
