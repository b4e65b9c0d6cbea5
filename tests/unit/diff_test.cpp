// The one diff every display sends: which runs of cells a frame writes.
#include "console/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"

namespace mzq {
namespace {

// The runs that bring a display `cols` wide showing `before` to `after` (on
// a model 8 wide), as "row:from-to/span_from-span_to".
std::vector<std::string> runs(int cols, std::string_view before, int before_color,
                              std::string_view after, int after_color) {
  // Both models stay 8 wide whatever `cols` is, so a case can put a glyph across or beyond the
  // display's right edge.
  Screen was(8, 1), now(8, 1);
  was.write(before, before_color);
  now.write(after, after_color);
  FrameDiff diff;
  diff.reset(1, cols);
  // This first pass only makes `was` the frame the next one is compared with; its runs are
  // dropped.
  diff.diff(was, [](const Run&) {});
  std::vector<std::string> out;
  diff.diff(now, [&](const Run& r) {
    // The ends are exclusive: "0:0-2/0-2" covers cells 0 and 1 of row 0.
    out.push_back(std::to_string(r.row) + ":" + std::to_string(r.from) + "-" +
                  std::to_string(r.to) + "/" + std::to_string(r.span_from) + "-" +
                  std::to_string(r.span_to));
  });
  return out;
}

// The span can be wider than the cells written. When "a" replaces the left half of "中", only cell
// 0 is written (0-1), but the span is 0-2 because the right half goes blank with it; the old x in
// cell 2 then needs a run of its own, 2-3.
TEST(FrameDiff, RunsOfAFrame) {
  struct Case {
    const char* what;
    int cols;
    const char* before;
    int before_color;
    const char* after;
    int after_color;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing changed", 8, "ab 中", 3, "ab 中", 3, {}},
      {"blanks of another colour look the same", 8, "a  b", 3, "a  b", 3, {}},
      {"a blank recoloured is no change", 6, "x   ", 2, "x   ", 12, {"0:0-1/0-1"}},
      {"neighbours make one run, a gap two",
       8,
       "abcdef",
       7,
       "xyc_ef",
       7,
       {"0:0-2/0-2", "0:3-4/3-4"}},
      {"a wide glyph is written whole", 8, "ab", 7, "中", 7, {"0:0-2/0-2"}},
      {"its right half changed redraws it", 8, "中", 7, "中", 4, {"0:0-2/0-2"}},
      {"half of a wide glyph written over blanks the other",
       8,
       "中x",
       7,
       "a",
       7,
       {"0:0-1/0-2", "0:2-3/2-3"}},
      {"a wide glyph the edge would cut is left out", 3, "ab", 7, "ab中", 7, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runs(c.cols, c.before, c.before_color, c.after, c.after_color), c.want) << c.what;
  }
}

}  // namespace
}  // namespace mzq
