// Text that survives a resize: the screen model lays out again what was
// written since the last clear, wrapped where it wrapped when written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "console/scripted.h"
#include "game_test.h"
#include "hub/screens.h"
#include "state/state.h"

namespace mzq {
namespace {

// Every row's text and the colour of every glyph, for comparing screens.
std::vector<std::string> picture(const Screen& s) {
  std::vector<std::string> rows;
  for (int r = 0; r < s.rows(); ++r) {
    std::string row = s.text(r) + "|";
    for (int c = 0; c < s.cols(); ++c) {
      const Cell& cell = s.at(r, c);
      if (cell.glyph != " " && !cell.glyph.empty()) row += static_cast<char>('a' + cell.color);
    }
    rows.push_back(row);
  }
  rows.push_back("cursor " + std::to_string(s.cursor_row()) + "," + std::to_string(s.cursor_col()));
  return rows;
}

struct Write {
  std::string text;
  int color;
};

Screen written(int cols, int rows, const std::vector<Write>& writes) {
  Screen s(cols, rows);
  for (const Write& w : writes) s.write(w.text, w.color);
  return s;
}

const std::string kLong = "第一章节:矩阵探秘 这是一行很长很长的文字,比六十二列还要宽一些,还有后文!";

TEST(Resize, NarrowerThenBackShowsWhatWasWritten) {
  struct Case {
    const char* name;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {"long lines in colours", {{kLong + "\n", 12}, {"线索", 14}, {":x\n.", 7}}},
      {"wide glyph at the edge", {{std::string(79, '-') + "中文", 3}}},
      {"overwritten with a carriage return", {{"3秒后开始\r", 7}, {"2", 9}, {"\n\tend", 7}}},
      {"more rows than the screen",
       {{std::string(2000, 'x'), 7}, {"\n" + kLong + "\n" + kLong + "\n", 4}}},
      {"exactly full rows", {{std::string(80, '=') + "\n" + std::string(80, '#'), 2}}},
  };
  for (const Case& c : cases) {
    Screen s = written(80, 30, c.writes);
    std::vector<std::string> before = picture(s);
    for (auto [cols, rows] : {std::pair{62, 30}, {60, 12}, {80, 30}}) s.reshape(cols, rows);
    EXPECT_EQ(picture(s), before) << c.name;
  }
}

TEST(Resize, NarrowerLaysTheTextOutAgain) {
  Screen s = written(80, 30, {{kLong + "\n", 12}, {"end", 7}});
  s.reshape(62, 30);
  // Wrapped at the new width, nothing cut.
  EXPECT_EQ(s.text(0) + s.text(1), kLong);
  EXPECT_LE(s.text(0).size(), kLong.size());
  EXPECT_EQ(s.text(2), "end");
  EXPECT_EQ(s.color_of(1, "!"), 12);
  EXPECT_EQ(s.cursor_row(), 2);
  EXPECT_EQ(s.cursor_col(), 3);
  s.write("+", 7);  // the game goes on where it was
  EXPECT_EQ(s.text(2), "end+");
}

TEST(Resize, WiderKeepsTheWrapsMadeWhenWritten) {
  Screen narrow = written(62, 30, {{kLong + "\n", 12}, {"end", 7}});
  std::vector<std::string> at62 = picture(narrow);
  ASSERT_NE(narrow.text(1), "");
  narrow.reshape(80, 30);
  EXPECT_EQ(picture(narrow), at62);  // the same rows, only a wider screen
  narrow.reshape(70, 30);
  EXPECT_EQ(picture(narrow), at62);
}

TEST(Resize, FewerRowsScrollAndMoreBringThemBack) {
  std::vector<Write> writes;
  for (int i = 0; i < 40; ++i) writes.push_back({"行" + std::to_string(i) + "\n", i % 16});
  Screen s = written(80, 30, writes);  // ten rows scrolled off as written
  std::vector<std::string> before = picture(s);
  EXPECT_EQ(s.text(0), "行11");
  s.reshape(80, 10);
  EXPECT_EQ(s.text(0), "行31");
  EXPECT_EQ(s.cursor_row(), 9);
  s.reshape(80, 30);
  EXPECT_EQ(picture(s), before);
}

TEST(Resize, ErasingTheLastGlyphLaysOutWhatIsLeft) {
  Screen s = written(10, 3, {{"> abcdefg", 7}, {"中", 14}});  // 中 wrapped to the second row
  EXPECT_EQ(s.text(1), "中");
  s.unwrite(3);
  EXPECT_EQ(s.text(1), "");
  EXPECT_EQ(s.text(0), "> abcdefg");
  s.write("h", 7);  // fits where 中 did not
  EXPECT_EQ(s.text(0), "> abcdefgh");
}

// The game's own screen: chapter 1, level 1's story, at 80x30, then the
// window narrowed to 62 columns and widened again.
using ResizeGame = testing::GameTest;
TEST_F(ResizeGame, AStoryScreenComesBackWhole) {
  ScriptedConsole menu(80, 30);  // a fresh game: level 1 tells its story first
  set_current(&menu);
  menu.key("4");
  run([&] { ch_case1(Handle(&menu)); });
  ASSERT_NE(menu.screen().find("按任意键继续游戏"), -1) << menu.transcript();
  std::vector<std::string> before = picture(menu.screen());
  menu.resize(62, 30);
  EXPECT_NE(menu.screen().find("按任意键继续游戏"), -1);
  menu.resize(80, 30);
  EXPECT_EQ(picture(menu.screen()), before);
  set_current(&con);
}

}  // namespace
}  // namespace mzq
