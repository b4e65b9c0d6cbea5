// Every window size from 1x1 to 60x30 on every screen the recorded sessions
// show: the screen model, a resize in the middle of what is written, the
// notice that the window is too small, the message box and the renderer all
// stay within their rows (the sanitizers watch every access).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "console/overlay.h"
#include "console/recording.h"
#include "console/render.h"
#include "console/replay.h"
#include "console/screen.h"
#include "game_test.h"
#include "hub/screens.h"
#include "levels/levels.h"

#ifndef MZQ_SESSIONS_DIR
#define MZQ_SESSIONS_DIR ""
#endif

namespace mzq {
namespace {

// One screen as the game wrote it, from one clear to the next.
struct Op {
  int color;
  std::string text;
};
using Page = std::vector<Op>;

// A replay that keeps what the game writes, page by page.
class Taping : public ReplayConsole {
 public:
  using ReplayConsole::ReplayConsole;
  std::vector<Page> pages{Page{}};
  std::vector<std::pair<std::string, std::string>> boxes;

  void set_color(int attr) override {
    color_ = attr;
    ReplayConsole::set_color(attr);
  }
  void write(std::string_view text) override {
    pages.back().push_back({color_, std::string(text)});
    ReplayConsole::write(text);
  }
  void clear() override {
    if (!pages.back().empty()) pages.emplace_back();
    ReplayConsole::clear();
  }
  void message_box(std::string_view text, std::string_view caption) override {
    boxes.emplace_back(std::string(text), std::string(caption));
    ReplayConsole::message_box(text, caption);
  }

 private:
  int color_ = 7;
};

// The pages of every session, each kind once: a level-8 ride's frames differ
// only in where the pipe is, so a few of each session's first and last pages
// stand for it.
struct Tape {
  std::vector<Page> pages;
  std::vector<std::pair<std::string, std::string>> boxes;
};
Tape tape_sessions() {
  Tape tape;
  std::vector<std::filesystem::path> recs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(MZQ_SESSIONS_DIR, ec)) {
    if (e.path().extension() == ".rec") recs.push_back(e.path());
  }
  std::sort(recs.begin(), recs.end());
  for (const auto& path : recs) {
    const RecordingSource source = file_source(path.string());
    auto checked = check_recording(source);
    if (!std::holds_alternative<RecordingInfo>(checked)) continue;
    const RecordingInfo& info = std::get<RecordingInfo>(checked);
    reset_state();
    Taping con(source, info, {60, 30});
    set_current(&con);
    try {
      run_game();
    } catch (...) {  // the end of the recording, or the game's own end
    }
    set_current(nullptr);
    const std::size_t n = con.pages.size(), keep = 6;
    for (std::size_t i = 0; i < n; ++i) {
      if (i < keep || i + keep >= n) tape.pages.push_back(con.pages[i]);
    }
    tape.boxes.insert(tape.boxes.end(), con.boxes.begin(), con.boxes.end());
  }
  return tape;
}

using SizeSweep = testing::GameTest;

TEST_F(SizeSweep, EveryWindowFrom1x1To60x30) {
  const Tape tape = tape_sessions();
  ASSERT_GT(tape.pages.size(), 100u);
  ASSERT_FALSE(tape.boxes.empty());
  for (int cols = 1; cols <= 60; ++cols) {
    for (int rows = 1; rows <= 30; ++rows) {
      SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
      Renderer renderer(cols, rows);
      Screen notice(cols, rows);
      draw_too_small(notice, {60, 30}, {cols, rows});
      renderer.frame(notice, false);
      // A page written at this size, the window resized half-way through it
      // (to its mirror size, then back), shown and boxed over.
      const Page& page = tape.pages[static_cast<std::size_t>(cols * 31 + rows) % tape.pages.size()];
      Screen s(cols, rows);
      for (std::size_t i = 0; i < page.size(); ++i) {
        if (i == page.size() / 2) s.reshape(61 - cols, 31 - rows);
        if (i == page.size() * 3 / 4) s.reshape(cols, rows);
        s.write(page[i].text, page[i].color);
      }
      s.unwrite(3);
      renderer.frame(s, true);
      const auto& box = tape.boxes[static_cast<std::size_t>(cols + rows) % tape.boxes.size()];
      draw_message_box(s, {cols, rows}, box.first, box.second);
      renderer.resize(61 - cols, 31 - rows);
      renderer.frame(s, false);
      EXPECT_EQ(s.cols(), cols);
    }
  }
  // Every page at the narrowest window of all.
  for (const Page& page : tape.pages) {
    Screen s(1, 1);
    for (const Op& op : page) s.write(op.text, op.color);
    Renderer(1, 1).frame(s, false);
  }
}

}  // namespace
}  // namespace mzq
