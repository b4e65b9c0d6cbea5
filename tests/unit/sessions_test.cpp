// Every recorded session in tests/sessions replays headless to the final
// screen, save code and save file beside it (NAME.out). After an intended
// change: python3 tests/sessions/regenerate.py build/mzq, and review the diff.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hub/replay.h"
#include "mzq/version.h"

namespace mzq {
namespace {

std::vector<std::string> sessions() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(MZQ_SESSIONS_DIR)) {
    if (e.path().extension() == ".rec") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Sessions : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/mzq-session-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

TEST_P(Sessions, ReplaysToItsExpectedEnd) {
  const std::filesystem::path base = std::filesystem::path(MZQ_SESSIONS_DIR) / GetParam();
  const std::string expected = slurp(base.string() + ".out");
  ASSERT_FALSE(expected.empty()) << "no " << base.string() << ".out";
  // The game's smallest screen, as its entry sets it.
  Headless run = replay_headless(slurp(base.string() + ".rec"), kVersion, {60, 30}, true);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.output, expected);
}

INSTANTIATE_TEST_SUITE_P(Recorded, Sessions, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace mzq
