// A console driven by a script, for tests: the script is the source of the
// one input loop, with a virtual clock that sleeps and timed waits move on.
// Key items and typed lines go in as the key events a terminal would send;
// coloured text runs and a screen model come out.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/input.h"
#include "console/screen.h"
#include "console/screen_console.h"

namespace mzq {

// Running out of script: the test's run ends here.
struct ScriptEnd {};

struct TextRun {
  int color;
  std::string text;
};

// The terminal a script plays on (KeyModel) is chosen when the console is made.
class ScriptedConsole : public ScreenConsole {
 public:
  explicit ScriptedConsole(KeyModel model, int cols = 100, int rows = 60);
  ScriptedConsole(int cols = 100, int rows = 60)
      : ScriptedConsole(KeyModel::press_only, cols, rows) {}

  // ---- the script ----
  // One key item; letters may be given in either case ("d", "D"), "^Z" for
  // Control with Z, "\r", " " and "\x1b" for Enter, Space and Escape, several
  // keys in one string for a chord ("DS": the held-key model only, as no
  // legacy terminal can send one). Each is taken by one blocking wait, in
  // script order.
  ScriptedConsole& key(std::string_view keys);
  ScriptedConsole& keys(std::initializer_list<std::string_view> events);
  ScriptedConsole& chord(std::vector<int> vks);
  // A key item that arrives at virtual time `at_ms`, once the clock passes it
  // (a poll, a sleep or a wait takes it; one that waited long in the input is
  // no longer down).
  ScriptedConsole& key_at(std::int64_t at_ms, std::string_view keys);
  // Keys pressed at `from_ms` and released at `to_ms`, apart from the script's
  // order (the held-key model only). They keep no run going: a blocking wait
  // with no item left ends it.
  ScriptedConsole& hold(std::string_view keys, std::int64_t from_ms, std::int64_t to_ms);
  // A typed line: its glyphs, then Enter.
  ScriptedConsole& line(std::string text);
  // End of input: waits throw GameExit{0}, reads give nothing.
  ScriptedConsole& eof();

  // ---- what came out ----
  const Screen& screen() const { return screen_; }
  const std::vector<TextRun>& runs() const { return runs_; }
  const std::string& transcript() const { return text_; }  // all text written, typed lines too
  std::size_t mark() const { return text_.size(); }
  std::string transcript_since(std::size_t mark) const { return text_.substr(mark); }
  int color() const { return color_; }
  bool cursor_visible() const { return cursor_; }
  int clears() const { return clears_; }
  int waits() const { return waits_; }
  std::vector<std::string> boxes() const { return boxes_; }
  bool script_done() const { return in_->script.empty(); }

  // ---- Console ----
  void write(std::string_view text) override;
  void clear() override;
  void flush() override {}
  void wait_key() override;
  std::int64_t now_ms() override { return in_->now; }
  // The events told, each "<ms> <event>".
  void tell(std::string_view event) override {
    told_.push_back(std::to_string(in_->now) + " " + std::string(event));
  }
  const std::vector<std::string>& told() const { return told_; }
  void message_box(std::string_view text, std::string_view caption) override;

  // The window changes size: the screen lays out again what it shows.
  void resize(int cols, int rows) { screen_.reshape(cols, rows); }

 protected:
  std::optional<std::string> read_line() override;

 private:
  InputLoop& input() override { return in_->loop; }
  struct Item {
    enum Kind { Key, Line, Eof } kind;
    std::vector<int> vks;
    std::string text;
    std::int64_t at = -1;  // >= 0: arrives at that time
  };
  // The script as the loop's source. It lives apart from the console, so that
  // the loop's reference to it stays good when a test assigns a new console.
  struct Script : InputSource {
    explicit Script(KeyModel m) : model(m) { loop.keys().set_model(m); }
    void pump(std::int64_t timeout_ms) override;
    std::int64_t clock_ms() override { return now; }

    std::int64_t next_due() const;                 // the time of the next timed event; -1: none
    bool deliver();                                // pushes what is due by now; false: nothing was
    void take(const Item& item, std::int64_t at);  // a key item's or a line's events
    void push_key(int vk, KeyEvent::Kind kind, unsigned mods, std::int64_t at);

    KeyModel model;
    bool line_awaited = false;  // a typed line, not a key, ends the wait
    std::deque<Item> script;
    // The holds' presses and releases by (time, release): presses first at
    // one time. And how many holds keep each key down.
    std::multimap<std::pair<std::int64_t, bool>, int> holds;
    std::map<int, int> held;
    std::int64_t now = 0;
    InputLoop loop{*this};
  };
  ScriptedConsole& add(Item item);
  void record(std::string_view text);  // to the runs and the transcript

  std::unique_ptr<Script> in_;
  std::vector<TextRun> runs_;
  std::vector<std::string> told_;
  std::string text_;
  int clears_ = 0, waits_ = 0;
  std::vector<std::string> boxes_;
};

}  // namespace mzq
