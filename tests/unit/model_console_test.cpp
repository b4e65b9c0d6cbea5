// The console both real back ends share, over a scripted back end: what it
// hands a recording (each change of size, the keys it takes, the releases
// that come while the too-small notice holds the game).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/session.h"
#include "platform/terminal.h"

namespace mzq {
namespace {

// What a recording would be told, one line each.
class Tap : public Session {
 public:
  void key(const KeyEvent& e) override {
    const char* kinds[] = {"press", "repeat", "release", "glyph", "focus-in", "focus-out"};
    log += std::string(e.kind <= KeyEvent::focus_out ? kinds[e.kind] : "reply") + " " +
           static_cast<char>(e.vk) + "\n";
  }
  void size(int cols, int rows) override {
    log += "size " + std::to_string(cols) + " " + std::to_string(rows) + "\n";
  }
  void mode(KeyModel model) override {
    log += model == KeyModel::held ? "mode kitty\n" : "mode legacy\n";
  }
  std::string log;
};

// A back end whose every wait brings the next step of a script: a window
// size, key events, or both. The game shows all of itself on a window at
// least the smallest screen.
class ScriptedBackEnd : public ModelConsole {
 public:
  struct Step {
    Size size;  // {0, 0}: the same as before
    std::vector<KeyEvent> keys;
  };
  ScriptedBackEnd(Session* tap, bool releases, Size size, std::deque<Step> script)
      : ModelConsole({60, 30}, tap), size_(size), script_(std::move(script)) {
    begin(releases, size);
  }

  void restore() override {}
  std::string to_locale(std::string_view utf8) const override { return std::string(utf8); }
  void flush() override {
    if (!fits()) too_small();
  }
  void message_box(std::string_view text, std::string_view caption) override {
    drawn_message_box(text, caption);
  }
  bool script_done() const { return script_.empty(); }

 protected:
  void wait_input(int real_ms) override {
    if (real_ms == 0) return;  // what came already: the script's steps each take a wait
    if (script_.empty()) {
      ASSERT_GE(real_ms, 0) << "a wait with no limit and nothing left to come";
      real_ += real_ms;
      return;
    }
    real_ += 10;
    Step step = std::move(script_.front());
    script_.pop_front();
    if (step.size.cols > 0) {
      size_ = step.size;
      resized_ = true;
    }
    for (KeyEvent& e : step.keys) take(std::move(e));
  }
  std::int64_t real_ms() override { return real_; }
  void between() override {
    take_size();
    flush();
  }
  void present(const Screen&, bool) override {}
  Size window() const override { return size_; }
  bool fits() const override { return size_.cols >= min_.cols && size_.rows >= min_.rows; }
  Size notice_size() const override { return size_; }
  void take_size() override {
    if (!resized_) return;
    resized_ = false;
    note_size(size_.cols, size_.rows);
  }

 private:
  Size size_;
  std::deque<Step> script_;
  std::int64_t real_ = 0;
  bool resized_ = false;
};

KeyEvent key(KeyEvent::Kind kind, int vk) { return KeyEvent{kind, vk, 0, "", 0}; }

// Either side of the window changing alone is a change of size.
TEST(ModelConsole, EachChangeOfSizeIsRecorded) {
  Tap tap;
  ScriptedBackEnd con(&tap, false, {80, 30},
                      {{{70, 30}, {}}, {{70, 35}, {}}, {{70, 35}, {}}, {{80, 40}, {}}});
  con.sleep_ms(100);
  EXPECT_TRUE(con.script_done());
  EXPECT_EQ(tap.log, "mode legacy\nsize 80 30\nsize 70 30\nsize 70 35\nsize 80 40\n");
}

// While the notice says the window is too small, the keys pressed are not the
// game's and go unrecorded; a release is both, or the replay would keep the
// key held after the window grows.
TEST(ModelConsole, AReleaseWhileTheWindowIsTooSmallIsRecorded) {
  Tap tap;
  ScriptedBackEnd con(&tap, true, {80, 30},
                      {{{}, {key(KeyEvent::press, 'D')}},
                       {{50, 30}, {}},
                       {{}, {key(KeyEvent::press, 'S'), key(KeyEvent::release, 'D')}},
                       {{80, 30}, {}}});
  con.wait_key();
  EXPECT_TRUE(con.key_down('D'));
  con.sleep_ms(100);
  EXPECT_TRUE(con.script_done());
  con.poll_keys();  // the tap of the wait is over: what is held counts
  EXPECT_FALSE(con.key_down('D'));
  EXPECT_FALSE(con.key_down('S'));
  EXPECT_EQ(tap.log, "mode kitty\nsize 80 30\npress D\nsize 50 30\nrelease D\nsize 80 30\n");
}

}  // namespace
}  // namespace mzq
