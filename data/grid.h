// Starting grids of the maze levels: rows of digits as text, parsed and
// size-checked when the program is compiled.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace mzq::data {

// A starting grid: rows x cols tile codes, row by row.
struct Grid {
  int rows;
  int cols;
  std::span<const int> cells;
};

// Rows of digits, one row a line; blank lines around them are ignored. A
// grid of the wrong size or with a stray character does not compile.
template <int R, int C>
struct GridText {
  std::array<int, static_cast<std::size_t>(R* C)> cells{};

  consteval explicit GridText(std::string_view text) {
    int row = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(i, end - i);
      i = end + 1;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.empty()) continue;
      if (row >= R) throw "grid has too many rows";
      if (line.size() != static_cast<std::size_t>(C)) throw "grid row has the wrong length";
      for (int col = 0; col < C; ++col) {
        char ch = line[static_cast<std::size_t>(col)];
        if (ch < '0' || ch > '9') throw "grid cell is not a digit";
        cells[static_cast<std::size_t>(row * C + col)] = ch - '0';
      }
      ++row;
    }
    if (row != R) throw "grid has too few rows";
  }

  constexpr Grid grid() const { return {R, C, cells}; }
};

}  // namespace mzq::data
