// Starting grid of level 2 (千万别手欠!).
#pragma once

#include "data/grid.h"

namespace mzq::data {

inline constexpr GridText<12, 12> level2_text{R"(
131111111111
100000000001
191111111101
100000000001
101111111111
100000000001
191111111101
100000000001
101111111111
100000000003
111111111121
111111111111
)"};
inline constexpr Grid level2 = level2_text.grid();

}  // namespace mzq::data
