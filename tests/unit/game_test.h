// The fixture every in-process test uses: fresh state, a scripted console
// made current, and a private working directory for the files the game writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "console/scripted.h"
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

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    old_dir_ = std::filesystem::current_path();
    dir_ = fresh_dir();
    std::filesystem::current_path(dir_);
    set_current(&con);
    h = Handle(&con);
  }
  void TearDown() override {
    set_current(nullptr);
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  // A new folder of this test's own (on Windows too).
  static std::filesystem::path fresh_dir() {
    std::random_device random;
    for (;;) {
      auto dir = std::filesystem::temp_directory_path() / ("mzq-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(dir)) return dir;
    }
  }

  // Runs `body` until the script runs out (or the game ends).
  template <class F>
  void run(F body) {
    try {
      body();
    } catch (const ScriptEnd&) {
    }
  }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string save_file() const { return slurp(kSaveFile); }
  bool has_save_file() const { return std::filesystem::exists(kSaveFile); }

  ScriptedConsole con;
  Handle h;

 private:
  std::filesystem::path old_dir_, dir_;
};

}  // namespace mzq::testing
