// Flying level 8's jetpack in virtual time, for its tests and its benchmark.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "console/scripted.h"

namespace mzq::testing {

// The ticks on which W is held to fly from column `col` (on row 6) near the
// target row of each column: W lifts two rows, no W sinks one, so the player
// keeps within one row of it. `targets` holds (first column, target row)
// pairs in column order; none: no W at all.
inline std::vector<int> flight(int col, const std::vector<std::pair<int, int>>& targets) {
  std::vector<int> ticks;
  if (targets.empty()) return ticks;
  int row = 6;
  for (int k = 0; k < 400; ++k, ++col) {
    int target = 6;
    for (auto [from, t] : targets) {
      if (col + 1 >= from) target = t;
    }
    const bool w = row > target;
    if (w) ticks.push_back(k);
    row += w ? -2 : 1;
  }
  return ticks;
}

// W held around the sample of each of `ticks`, tick k sampling at
// first_tick_ms + 50 k.
inline void hold_w(ScriptedConsole& con, std::int64_t first_tick_ms,
                   const std::vector<int>& ticks) {
  for (int k : ticks) con.hold("W", first_tick_ms + 50 * k - 10, first_tick_ms + 50 * k + 10);
}

}  // namespace mzq::testing
