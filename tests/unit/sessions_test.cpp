// Every recorded session in tests/sessions replays headless to the final
// screen, save code and save file beside it (NAME.out). After an intended
// change: python3 tests/sessions/regenerate.py build/mzq, and review the diff.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game_test.h"
#include "hub/replay.h"
#include "mzq/version.h"

namespace mzq {
namespace {

// Builds that do not say where the sessions are run none.
#ifndef MZQ_SESSIONS_DIR
#define MZQ_SESSIONS_DIR ""
#endif

std::vector<std::string> sessions() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(MZQ_SESSIONS_DIR, ec)) {
    if (e.path().extension() == ".rec") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// In a folder of its own, like every game test: the replay writes its save there.
class Sessions : public testing::GameTest, public ::testing::WithParamInterface<std::string> {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sessions);

TEST_P(Sessions, ReplaysToItsExpectedEnd) {
  const std::filesystem::path base = std::filesystem::path(MZQ_SESSIONS_DIR) / GetParam();
  const std::string expected = slurp(base.string() + ".out");
  ASSERT_FALSE(expected.empty()) << "no " << base.string() << ".out";
  // The game's smallest screen, as its entry sets it.
  Headless run = replay_headless(slurp(base.string() + ".rec"), kVersion, {60, 30}, true);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.output, expected);
}

// The first format drew each level-8 frame a tick after its sample; the
// samples fell at the same moments, so its recordings replay alike.
TEST_P(Sessions, ReplaysAlikeAsARecordingOfTheFirstFormat) {
  const std::filesystem::path base = std::filesystem::path(MZQ_SESSIONS_DIR) / GetParam();
  std::string text = slurp(base.string() + ".rec");
  if (!text.starts_with("mzq recording 2\n")) GTEST_SKIP() << "a recording of another format";
  text[14] = '1';
  Headless run = replay_headless(text, kVersion, {60, 30}, true);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.output, slurp(base.string() + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Recorded, Sessions, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace mzq
