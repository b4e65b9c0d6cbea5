// Key scripts and attempts for the maze-level tests: one character one key
// event ("\r" Enter, "\x1b" Escape), "[DS]" a chord (held keys only), "^Z" Control
// with a letter, blanks for reading only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/scripted.h"
#include "game_test.h"
#include "state/events.h"
#include "state/state.h"

namespace mzq::testing {

inline void press(ScriptedConsole& con, std::string_view seq) {
  for (std::size_t i = 0; i < seq.size(); ++i) {
    char ch = seq[i];
    if (ch == ' ') continue;
    if (ch == '[') {
      std::size_t end = seq.find(']', i);
      con.key(seq.substr(i + 1, end - i - 1));
      i = end;
    } else if (ch == '^') {
      con.key(seq.substr(i, 2));
      ++i;
    } else {
      con.key(std::string_view(&seq[i], 1));
    }
  }
}

// Grid cell (r, col) of a maze drawn from screen row `top`: a cell is two
// columns wide.
inline const Cell& cell(const Screen& s, int top, int r, int col) { return s.at(top + r, 2 * col); }
inline const std::string& glyph(const Screen& s, int top, int r, int col) {
  return cell(s, top, r, col).glyph;
}

enum class End { Clear, Fail, Playing };

// One attempt at a level on a console of its own: fresh state with the given
// difficulty and chapter-1 progress, story display off, no save file, then
// `setup` for anything more (the gun, coins), the keys of `seq` (and `typed`
// as a line, then a key, where given), on a terminal of `model`. The console
// that was current is current again afterwards. The level runs as the menu
// starts it, its events told (as level 0).
struct Attempt {
  std::unique_ptr<ScriptedConsole> con = std::make_unique<ScriptedConsole>(KeyModel::held);
  bool returned = false;
  // The events' names (and how a fail went), without their times and fields.
  std::vector<std::string> told() const {
    std::vector<std::string> names;
    for (const std::string& line : con->told()) {
      std::string name = line.substr(line.find(' ') + 1);
      name = name.substr(0, name.find(' '));
      if (const std::size_t how = line.find(" how="); how != std::string::npos)
        name += line.substr(how);
      names.push_back(name);
    }
    return names;
  }
  const std::string& transcript() const { return con->transcript(); }
  bool shows(std::string_view text) const { return said(*con, text); }
};

inline Attempt attempt(const std::function<void(Handle)>& level, int difficulty, int progress,
                       std::string_view seq, const char* typed = nullptr,
                       const std::function<void()>& setup = {}, KeyModel model = KeyModel::held) {
  Console& was = current();
  reset_state();
  std::filesystem::remove(kSaveFile);
  c[1] = difficulty;
  c[2] = 1;
  cs[1] = progress;
  if (setup) setup();
  Attempt a{.con = std::make_unique<ScriptedConsole>(model)};
  set_current(a.con.get());
  press(*a.con, seq);
  if (typed) a.con->line(typed).key("X");
  try {
    events::LevelRun run(0, difficulty);
    level(Handle(a.con.get()));
    a.returned = true;
  } catch (const ScriptEnd&) {
  }
  set_current(&was);
  return a;
}

// What an attempt at level n from progress n - 1 leaves behind: the first
// clear's progress, 10 coins and save code, or nothing changed.
inline void expect_first_clear_or_nothing(int n, End end) {
  if (end == End::Clear) {
    EXPECT_EQ(cs[1], n);
    EXPECT_EQ(coin, 10);
    std::ifstream in(kSaveFile, std::ios::binary);
    std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(saved, out(10, n, 0, ac, shop));
  } else {
    EXPECT_EQ(cs[1], n - 1);
    EXPECT_EQ(coin, 0);
    EXPECT_FALSE(std::filesystem::exists(kSaveFile));
  }
}

// One way to play a level: its keys, how it ends, and a text it shows (or
// nullptr).
struct Way {
  const char* name;
  int difficulty;
  std::string keys;
  End end;
  const char* text;
};

// Each way tried at level n from progress n - 1: every key used, the level
// left unless still playing, the text shown, the first clear's bookkeeping or
// nothing, its end told once (one still playing is left when the keys run
// out: a quit); then `more` checks what the level itself adds.
inline void try_ways(const std::function<void(Handle)>& level, int n, const std::vector<Way>& ways,
                     const std::function<void(const Way&, const Attempt&)>& more = {},
                     KeyModel model = KeyModel::held) {
  for (const Way& w : ways) {
    SCOPED_TRACE(std::string(w.name) + (model == KeyModel::held ? "" : ", by presses"));
    Attempt a = attempt(level, w.difficulty, n - 1, w.keys, nullptr, {}, model);
    EXPECT_TRUE(a.con->script_done());
    EXPECT_EQ(a.returned, w.end != End::Playing);
    if (w.text) {
      EXPECT_TRUE(a.shows(w.text));
    }
    expect_first_clear_or_nothing(n, w.end);
    const char* told_end = w.end == End::Clear  ? "clear"
                           : w.end == End::Fail ? "fail how=lost"
                                                : "fail how=quit";
    EXPECT_EQ(a.told(), (std::vector<std::string>{"enter", told_end}));
    if (more) more(w, a);
  }
}

}  // namespace mzq::testing
