// Starting grid of level 1 (初探矩阵).
#pragma once

#include "data/grid.h"

namespace mzq::data {

inline constexpr GridText<10, 10> level1_text{R"(
1111111111
1000000001
1011111101
1011111101
1000000101
1111110001
1000001101
1111100001
1200001111
1111111111
)"};
inline constexpr Grid level1 = level1_text.grid();

}  // namespace mzq::data
