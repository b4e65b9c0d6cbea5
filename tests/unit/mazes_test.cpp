// Each maze's first frame on each difficulty, row by row, against the maze
// as its level is told: the starting grid written out here as digits (not
// read from data/), the difficulty's edits, and what is drawn over the grid
// (the player, the dark, the spike band, the monster).
#include <functional>
#include <string>
#include <vector>

#include "level_script.h"
#include "levels/levels.h"

namespace mzq::testing {
namespace {

// The glyph of one cell of the first frame, from the difficulty, the cell and
// the code the starting grid holds there; "" for the level's own tile glyph.
using Over = std::function<std::string(int difficulty, int r, int col, int code)>;

struct Maze {
  const char* name;
  void (*level)(Handle);
  std::vector<std::string> grid;
  std::vector<std::string> glyphs;  // by tile code, from 0
  Over over;
};

std::string dark_beyond(int radius, int pr, int pc, int r, int col) {
  return r < pr - radius || r > pr + radius || col < pc - radius || col > pc + radius ? "??" : "";
}

const Maze kMazes[] = {
    {"level 1",
     case1,
     {"1111111111", "1000000001", "1011111101", "1011111101", "1000000101", "1111110001",
      "1000001101", "1111100001", "1200001111", "1111111111"},
     {"  ", "墙", "门", "钥"},
     [](int, int r, int col, int) { return r == 1 && col == 1 ? "我" : ""; }},
    {"level 2",
     case2,
     {"131111111111", "100000000001", "191111111101", "100000000001", "101111111111",
      "100000000001", "191111111101", "100000000001", "101111111111", "100000000003",
      "111111111121", "111111111111"},
     {"  ", "墙", "门", "樯", "", "", "", "", "", "墙"},
     [](int d, int r, int col, int) -> std::string {
       if (r == 1 && col == 1) return "我";
       if (d == 3 && r == 9 && col == 11) return "墙";  // hard closes the hole
       return "";
     }},
    {"level 3",
     case3,
     {"111111111111", "100010001121", "101011100101", "131000001101", "100011101101",
      "111000010101", "100001000051", "111100011101", "100101010001", "110000000111",
      "100110101111", "111111111111"},
     {"  ", "墙", "门", "糖", "糖", "花"},
     [](int d, int r, int col, int) -> std::string {
       if (r == 1 && col == 1) return "我";
       if (d > 1 && r == 2 && col == 3) return "墙";  // normal and hard shut the start in
       return "";
     }},
    {"level 4",
     case4,
     {"111111111111111", "100000000000001", "100000000000001", "100000000000001", "100000000000001",
      "100000000000001", "100000000000001", "120000000003001", "100000000000001", "100000000000001",
      "100000000000001", "100000000000001", "100000000000001", "100000000000001",
      "111111111111111"},
     {"  ", "墙", "门", "电"},
     [](int d, int r, int col, int) -> std::string {
       const int top = d == 2 ? 1 : 0, bottom = d == 2 ? 13 : 14;
       if (r <= top || r >= bottom) return "刺";
       return r == 7 && col == 9 ? "我" : "";
     }},
    {"level 5",
     case5,
     {"111111111111111111111111111111", "100000000001000000101111010121",
      "101111101110011001000000010111", "101000000100101001101111010001",
      "100001100001001001001111010101", "101011101101001000000011000011",
      "100001100101011000001011000011", "161101111001111110101011010001",
      "130001100051001000001111000111", "111111111111111111111111111111"},
     {"  ", "墙", "门", "电", "钥", "怪", "墙", "光"},
     [](int, int r, int col, int) -> std::string {
       if (r == 1 && col == 1) return "我";
       return dark_beyond(1, 1, 1, r, col);
     }},
    {"level 6",
     case6,
     {"111111211111111", "100000000010001", "141110111011101", "101011101000001", "100000000010001",
      "110100110100111", "100001000010001", "101010001101101", "100909099000001", "111111111113231",
      "000000000003030", "000000000003030", "000000000003330", "000000000000000",
      "111111111111111"},
     {"  ", "墙", "门", "墙", "墙", "", "刺", "", "", "墙"},
     [](int d, int r, int col, int) -> std::string {
       if (d > 1 && r == 6 && col == 9) return "怪";  // no monster on easy
       return r == 1 && col == 1 ? "我" : "";
     }},
    {"level 7",
     case7,
     {"393111111111111111111111111111", "303000100010001000100010001011",
      "303010101010101010101010101011", "303010001010100010101000101001",
      "100011111010111110101111101101", "141000001010000010100000100001",
      "101111101011111010111110111101", "100005101000001010000010100001",
      "111110101111101011111010101111", "100010100000101000001010101001",
      "101110111110101111101010101011", "101000000510100000101010001011",
      "101010001010000010101000001011", "101510101011111010601110101011",
      "101010101000001010100000001011", "101010101111101010111110000001",
      "101010100000101010000010000001", "101010111110101011111010000001",
      "101010000010101000001010000001", "101011111010101111101010000001",
      "101000001010100000101010000001", "101111101010111110101010000001",
      "100000101010000010101010000001", "100000100000101010101000000001",
      "111111111111111111111111111111"},
     {"  ", "墙", "", "墙", "电", "弹", "弹", "", "", "门"},
     [](int, int r, int col, int) -> std::string {
       if (r == 1 && col == 1) return "我";
       return dark_beyond(2, 1, 1, r, col);  // the boss and the monster lie in the dark
     }},
};

using Mazes = LevelTest;

TEST_F(Mazes, EachFirstFrameOnEachDifficultyIsTheMazeAsTold) {
  for (const Maze& m : kMazes) {
    for (int d = 1; d <= 3; ++d) {
      SCOPED_TRACE(std::string(m.name) + " on difficulty " + std::to_string(d));
      Attempt a = attempt(m.level, d, 6, "", nullptr, [] { shop[0] = 1; });
      ASSERT_FALSE(a.returned);  // waiting for the first key
      // The grid is what the frame ends with.
      std::vector<std::string> lines;
      const std::string& t = a.transcript();
      for (std::size_t p = 0, nl; (nl = t.find('\n', p)) != std::string::npos; p = nl + 1)
        lines.push_back(t.substr(p, nl - p));
      const std::size_t rows = m.grid.size();
      ASSERT_GE(lines.size(), rows);
      for (std::size_t r = 0; r < rows; ++r) {
        std::string want;
        for (std::size_t col = 0; col < m.grid[r].size(); ++col) {
          const int code = m.grid[r][col] - '0';
          std::string g = m.over(d, static_cast<int>(r), static_cast<int>(col), code);
          want += g.empty() ? m.glyphs.at(static_cast<std::size_t>(code)) : g;
        }
        EXPECT_EQ(lines[lines.size() - rows + r], want) << "row " << r;
      }
    }
  }
}

}  // namespace
}  // namespace mzq::testing
