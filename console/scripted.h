// A console driven by a script, for tests: key events (a chord is one event
// with several keys) and typed lines go in; coloured text runs and a screen
// model come out; sleeps advance a virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keystate.h"
#include "console/screen.h"

namespace mzq {

// Running out of script: the test's run ends here.
struct ScriptEnd {};

struct TextRun {
  int color;
  std::string text;
};

class ScriptedConsole : public Console {
 public:
  ScriptedConsole(int cols = 100, int rows = 60) : screen_(cols, rows) {}

  // ---- the script ----
  // One key event; letters may be given in either case ("d", "D"), "^Z"
  // for Control with Z, several keys in one string for a chord ("DS").
  ScriptedConsole& key(std::string_view keys);
  ScriptedConsole& keys(std::initializer_list<std::string_view> events);
  ScriptedConsole& chord(std::vector<int> vks);
  // A key event that arrives at virtual time `at_ms` (taken by a poll or
  // wait; one that waited long in the input is no longer down).
  ScriptedConsole& key_at(std::int64_t at_ms, std::string_view keys);
  // Keys held down during [from_ms, to_ms), whatever the events say.
  ScriptedConsole& hold(std::string_view keys, std::int64_t from_ms, std::int64_t to_ms);
  ScriptedConsole& line(std::string text);
  // End of input: waits throw GameExit{0}, reads give nothing.
  ScriptedConsole& eof();

  // ---- what came out ----
  const Screen& screen() const { return screen_; }
  const std::vector<TextRun>& runs() const { return runs_; }
  const std::string& transcript() const { return text_; }  // all text written so far
  std::size_t mark() const { return text_.size(); }
  std::string transcript_since(std::size_t mark) const { return text_.substr(mark); }
  int color() const { return color_; }
  bool cursor_visible() const { return cursor_; }
  int clears() const { return clears_; }
  int waits() const { return waits_; }
  std::vector<std::string> boxes() const { return boxes_; }
  bool script_done() const { return script_.empty(); }

  // ---- Console ----
  void set_color(int attr) override { color_ = attr; }
  void write(std::string_view text) override;
  void clear() override;
  void show_cursor(bool visible) override { cursor_ = visible; }
  void flush() override {}
  void wait_key() override;
  void poll_keys() override;
  bool key_down(int vk) override;
  void sleep_ms(std::int64_t ms) override { now_ += ms; }
  std::int64_t now_ms() override { return now_; }
  void message_box(std::string_view text, std::string_view caption) override;

  void set_now(std::int64_t ms) { now_ = ms; }
  // The window changes size: the screen lays out again what it shows.
  void resize(int cols, int rows) { screen_.reshape(cols, rows); }

 protected:
  std::optional<std::string> read_line() override;

 private:
  struct Item {
    enum Kind { Key, Line, Eof } kind;
    std::vector<int> vks;
    std::string text;
    std::int64_t at = -1;  // >= 0: arrives at that time
  };
  struct Hold {
    std::vector<int> vks;
    std::int64_t from, to;
  };
  static std::vector<int> parse(std::string_view keys);

  std::deque<Item> script_;
  std::vector<Hold> holds_;
  KeyState keys_;
  Screen screen_;
  std::vector<TextRun> runs_;
  std::string text_;
  int color_ = 7;
  bool cursor_ = true;
  int clears_ = 0, waits_ = 0;
  std::int64_t now_ = 0;
  std::vector<std::string> boxes_;
};

}  // namespace mzq
