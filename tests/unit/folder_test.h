// A fixture for tests of files: a private working directory, made fresh
// for each test and removed after it, for the files the code under test writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "state/state.h"

namespace mzq::testing {

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    dir_ = fresh_dir();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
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

  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string save_file() const { return slurp(kSaveFile); }
  bool has_save_file() const { return std::filesystem::exists(kSaveFile); }

 private:
  std::filesystem::path old_dir_, dir_;
};

}  // namespace mzq::testing
