// The fixture every in-process test uses: fresh state, a scripted console
// made current, and a private working directory for the files the game writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/scripted.h"
#include "folder_test.h"
#include "levels/console_api.h"
#include "state/state.h"

namespace mzq::testing {

// Whether the console was sent `text` at any time.
inline bool said(const ScriptedConsole& con, std::string_view text) {
  return con.transcript().find(text) != std::string::npos;
}

// How many times the console was sent `text`.
inline int times_said(const ScriptedConsole& con, std::string_view text) {
  int n = 0;
  const std::string& t = con.transcript();
  for (std::size_t i = t.find(text); i != std::string::npos; i = t.find(text, i + 1)) ++n;
  return n;
}

// The colour of the last text run holding `text`; -1 when none holds it.
inline int colour_of(const ScriptedConsole& con, std::string_view text) {
  int colour = -1;
  for (const TextRun& r : con.runs()) {
    if (r.text.find(text) != std::string::npos) colour = r.color;
  }
  return colour;
}

class GameTest : public FolderTest {
 protected:
  explicit GameTest(KeyModel model = KeyModel::press_only) : con(model) {}

  void SetUp() override {
    reset_state();
    FolderTest::SetUp();
    set_current(&con);
    h = Handle(&con);
  }
  void TearDown() override {
    set_current(nullptr);
    FolderTest::TearDown();
  }

  // Runs `body` until the script runs out (or the game ends).
  template <class F>
  void run(F body) {
    try {
      body();
    } catch (const ScriptEnd&) {
    }
  }

  ScriptedConsole con;
  Handle h;
};

// The levels played on a terminal that reports releases (kitty, the
// browser), where keys are held and pressed together.
class LevelTest : public GameTest {
 protected:
  LevelTest() : GameTest(KeyModel::held) {}
};

}  // namespace mzq::testing
