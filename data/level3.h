// Starting grid of level 3 (我的密码!).
#pragma once

#include "data/grid.h"

namespace mzq::data {

inline constexpr GridText<12, 12> level3_text{R"(
111111111111
100010001121
101011100101
131000001101
100011101101
111000010101
100001000051
111100011101
100101010001
110000000111
100110101111
111111111111
)"};
inline constexpr Grid level3 = level3_text.grid();

}  // namespace mzq::data
