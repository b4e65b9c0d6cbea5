// Tests of the terminal's output side without a terminal: the renderer's
// bytes played on a small terminal emulator, the model's reshape, GBK output.
#include "console/render.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/text.h"
#include "platform/platform.h"

namespace mzq {
namespace {

// An SGR foreground code as the console attribute of the same colour, as a
// terminal shows it: attribute bit 0 is blue, bit 1 green, bit 2 red, bit 3
// bright; SGR 30 to 37 are black, red, green, yellow, blue, magenta, cyan,
// white, and 90 to 97 their bright forms. 0 and 39 are the default, 7.
int console_attribute(int sgr) {
  static constexpr struct {
    int sgr, attr;
  } kColours[] = {
      {30, 0},  {31, 4},  {32, 2},  {33, 6}, {34, 1},  {35, 5},  {36, 3},  {37, 7}, {90, 8},
      {91, 12}, {92, 10}, {93, 14}, {94, 9}, {95, 13}, {96, 11}, {97, 15}, {0, 7},  {39, 7},
  };
  for (const auto& c : kColours) {
    if (c.sgr == sgr) return c.attr;
  }
  ADD_FAILURE() << "SGR " << sgr << " is no colour the game uses";
  return -1;
}

// Just enough of a terminal to play the renderer's bytes: cursor moves,
// clear, SGR colours, CR/LF, wide glyphs (and how writing over half of one
// blanks the other half).
class Emulator {
 public:
  Emulator(int cols, int rows) : cols_(cols), rows_(rows), cells_(rows, std::vector<Cell>(cols)) {}

  void play(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      char ch = bytes[i];
      if (ch == '\x1b') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7e)) ++j;
        ASSERT_LT(j, bytes.size());
        csi(std::string(bytes.substr(i + 2, j - i - 2)), bytes[j]);
        i = j + 1;
      } else if (ch == '\r') {
        col_ = 0;
        ++i;
      } else if (ch == '\n') {
        ASSERT_LT(row_ + 1, rows_) << "the renderer scrolled the terminal";
        ++row_;
        ++i;
      } else {
        std::size_t len = utf8_length(bytes, i);
        put(std::string(bytes.substr(i, len)));
        i += len;
      }
    }
  }

  const Cell& at(int r, int c) const { return cells_[r][c]; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  int sgr_count() const { return sgrs_; }

 private:
  void csi(const std::string& params, char final_byte) {
    if (final_byte == 'H') {
      int r = 1, c = 1;
      if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &c);
      row_ = r - 1;
      col_ = c - 1;
      wrap_ = false;
    } else if (final_byte == 'C') {
      col_ = std::min(col_ + std::stoi(params), cols_ - 1);
      wrap_ = false;
    } else if (final_byte == 'J') {
      ASSERT_EQ(params, "2");
      for (auto& row : cells_) std::fill(row.begin(), row.end(), Cell{});
    } else if (final_byte == 'm') {
      ++sgrs_;
      color_ = console_attribute(std::stoi(params));
    } else if (params == "?25") {
      cursor_visible_ = final_byte == 'h';
    } else {
      ASSERT_EQ(params, "?2026") << final_byte;
    }
  }

  void put(const std::string& glyph) {
    ASSERT_FALSE(wrap_) << "wrote past the right edge";
    int w = glyph_width(utf8_decode(glyph));
    ASSERT_LE(col_ + w, cols_);
    auto& row = cells_[row_];
    if (row[col_].glyph.empty() && col_ > 0) row[col_ - 1] = Cell{};
    if (col_ + w < cols_ && row[col_ + w].glyph.empty()) row[col_ + w] = Cell{};
    if (w == 1 && col_ + 1 < cols_ && row[col_ + 1].glyph.empty()) row[col_ + 1] = Cell{};
    row[col_] = Cell{glyph, color_};
    if (w == 2) row[col_ + 1] = Cell{"", color_};
    col_ += w;
    if (col_ >= cols_) {
      col_ = cols_ - 1;
      wrap_ = true;
    }
  }

  int cols_, rows_;
  int row_ = 0, col_ = 0, color_ = 7, sgrs_ = 0;
  bool wrap_ = false, cursor_visible_ = true;
  std::vector<std::vector<Cell>> cells_;
};

// What the terminal shows is what the model holds (a blank in any colour is
// a blank), over the part of the model that fits.
void expect_shows(const Emulator& term, const Screen& model, int cols, int rows) {
  for (int r = 0; r < std::min(rows, model.rows()); ++r) {
    for (int c = 0; c < std::min(cols, model.cols()); ++c) {
      const Cell& want = model.at(r, c);
      const Cell& got = term.at(r, c);
      ASSERT_EQ(got.glyph, want.glyph) << "row " << r << " col " << c;
      if (want.glyph != " " && !want.glyph.empty()) {
        ASSERT_EQ(got.color, want.color) << "row " << r << " col " << c;
      }
    }
  }
}

TEST(Renderer, FirstFrameDrawsTheModel) {
  Screen model(20, 5);
  model.write("咕噜 hi\n", 4);
  model.write("新·x", 14);
  Renderer r(20, 5);
  Emulator term(20, 5);
  std::string frame = r.frame(model, true);
  EXPECT_EQ(frame.rfind("\x1b[?2026h", 0), 0u);
  EXPECT_EQ(frame.substr(frame.size() - 8), "\x1b[?2026l");
  term.play(frame);
  expect_shows(term, model, 20, 5);
  EXPECT_EQ(term.row(), 1);
  EXPECT_EQ(term.col(), 4);
  EXPECT_NE(frame.find("咕噜 hi"), std::string::npos);  // a short gap is written, not jumped
  EXPECT_EQ(term.sgr_count(), 3);  // the reset, then one per colour run, none for blanks
}

TEST(Renderer, SecondIdenticalFrameSendsNothing) {
  Screen model(30, 6);
  model.write("第一章节:矩阵探秘\n", 12);
  Renderer r(30, 6);
  EXPECT_FALSE(r.frame(model, false).empty());
  EXPECT_EQ(r.frame(model, false), "");
  // Clearing and drawing the same again changes nothing either.
  model.clear();
  model.write("第一章节:矩阵探秘\n", 12);
  EXPECT_EQ(r.frame(model, false), "");
}

TEST(Renderer, SendsOnlyWhatChanged) {
  Screen model(40, 10);
  for (int i = 0; i < 9; ++i) model.write("墙墙墙墙墙墙墙墙墙墙墙墙\n", 10);
  Renderer r(40, 10);
  Emulator term(40, 10);
  std::string full = r.frame(model, false);
  term.play(full);
  model.move_to(4, 6);
  model.write("我", 7);
  std::string diff = r.frame(model, false);
  term.play(diff);
  expect_shows(term, model, 40, 10);
  EXPECT_EQ(diff, "\x1b[?2026h\x1b[5;7H\x1b[37m我\x1b[?2026l");
  EXPECT_LT(diff.size() * 10, full.size());
}

TEST(Renderer, RandomEditsMatchAFullRedraw) {
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "墙", "门", " ", "  ", "我", "xy", "\n", "·", "喷", "中文字"};
  for (int round = 0; round < 20; ++round) {
    Screen model(24, 8);
    Renderer r(24, 8);
    Emulator term(24, 8);
    for (int step = 0; step < 60; ++step) {
      int what = static_cast<int>(rng() % 10);
      if (what == 0) {
        model.clear();
      } else if (what < 3) {
        model.move_to(static_cast<int>(rng() % 8), static_cast<int>(rng() % 24));
      }
      for (int k = 0; k < 5; ++k) {
        model.write(pieces[rng() % std::size(pieces)], static_cast<int>(1 + rng() % 15));
      }
      bool visible = rng() % 2 == 0;
      term.play(r.frame(model, visible));
      ASSERT_NO_FATAL_FAILURE(expect_shows(term, model, 24, 8)) << "round " << round;
      EXPECT_EQ(term.cursor_visible(), visible);
      if (visible) {
        EXPECT_EQ(term.row(), model.cursor_row());
        EXPECT_EQ(term.col(), std::min(model.cursor_col(), 23));
      }
      EXPECT_EQ(r.frame(model, visible), "");
    }
    // A redraw from scratch shows the same.
    Emulator fresh(24, 8);
    Renderer again(24, 8);
    fresh.play(again.frame(model, false));
    expect_shows(fresh, model, 24, 8);
  }
}

TEST(Renderer, ModelLargerThanTheTerminalShowsItsTopLeft) {
  Screen model(60, 30);
  model.write("hello 世界\n", 2);
  model.move_to(3, 38);
  model.write("中", 3);  // cut by the terminal's right edge: left out, not wrapped
  Renderer r(39, 20);
  Emulator term(39, 20);
  term.play(r.frame(model, false));
  EXPECT_EQ(term.at(0, 6).glyph, "世");
  EXPECT_EQ(term.at(3, 38).glyph, " ");
}

// A resize, and a resume after a stop (taken in as one), leave the
// terminal's content unknown: the next frame draws everything again.
TEST(Renderer, ResizeRedrawsEverything) {
  Screen model(10, 3);
  model.write("abc", 9);
  Renderer r(10, 3);
  r.frame(model, true);
  EXPECT_EQ(r.frame(model, true), "");
  r.resize(10, 3);
  std::string again = r.frame(model, true);
  EXPECT_NE(again.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(again.find("abc"), std::string::npos);
}

TEST(Renderer, EveryAttributeShowsInItsColour) {
  Screen model(32, 1);
  for (int attr = 0; attr < 16; ++attr) model.write("x ", attr);
  Renderer r(32, 1);
  Emulator term(32, 1);
  term.play(r.frame(model, true));
  for (int attr = 0; attr < 16; ++attr) EXPECT_EQ(term.at(0, 2 * attr).color, attr) << attr;
}

TEST(Screen, ReshapeAfterACursorMoveCutsWhatIsShown) {
  Screen s(10, 4);
  s.write("ab中\n123456789中", 5);  // the second row wraps 中 to the third
  s.move_to(2, 2);                  // no longer a sequence to lay out again
  s.reshape(12, 6);
  EXPECT_EQ(s.text(0), "ab中");
  EXPECT_EQ(s.text(2), "中");
  EXPECT_EQ(s.color_of(0, "中"), 5);
  // Narrower and shorter: cut at the right (half a wide glyph is blanked),
  // and the cursor row stays on the screen by scrolling the top away.
  s.reshape(3, 2);
  EXPECT_EQ(s.text(0), "123");
  EXPECT_EQ(s.text(1), "中");
  EXPECT_EQ(s.cursor_row(), 1);
  EXPECT_EQ(s.scrolls(), 1);
  s.reshape(3, 2);
  s.write("x", 7);
  EXPECT_EQ(s.text(1), "中x");
  s.reshape(4, 2);
  EXPECT_EQ(s.text(1), "中x");
}

TEST(Screen, ReshapeAfterACursorMoveBlanksAWideGlyphCutInHalf) {
  Screen s(6, 2);
  s.write("abc中", 7);
  s.move_to(0, 5);
  s.reshape(4, 2);
  EXPECT_EQ(s.text(0), "abc");
  EXPECT_EQ(s.at(0, 3).glyph, " ");
}

// C1 controls and bidirectional overrides would steer the terminal: the model
// holds them escaped, so neither the renderer nor a headless replay sends them.
TEST(Screen, GlyphsThatSteerTheTerminalAreShownEscaped) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"a\u0080b", "a\\u0080b"},
      {"a\u009bb", "a\\u009bb"},
      {"\u202a\u202e", "\\u202a\\u202e"},
      {"\u2066\u2069", "\\u2066\\u2069"},
      {"\u007f\u00a0\u2029\u2065\u206a", "\u00a0\u2029\u2065\u206a"},  // DEL dropped; the rest kept
  };
  for (const auto& c : cases) {
    Screen s(20, 2);
    s.write(c.text, 7);
    EXPECT_EQ(s.text(0), c.shown) << c.text;
    Renderer r(20, 2);
    const std::string frame = r.frame(s, false);
    EXPECT_EQ(frame.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(frame.find("\u202e"), std::string::npos);
  }
  // One that does not fit wraps as plain text does, and comes back whole.
  Screen s(4, 3);
  s.write("ab\u009b", 7);
  EXPECT_EQ(s.text(0), "ab\\u");
  EXPECT_EQ(s.text(1), "009b");
  s.reshape(12, 3);
  EXPECT_EQ(s.text(0), "ab\\u009b");
}

TEST(Encoder, GbkForGbkLocales) {
  Encoder gbk("GB18030");
  ASSERT_TRUE(gbk.converts());
  EXPECT_EQ(gbk("中a\x1b[31m"),
            "\xd6\xd0"
            "a\x1b[31m");
  // A glyph GBK has not keeps its columns as question marks.
  EXPECT_EQ(Encoder("GBK")("✖x"), "?x");
  EXPECT_EQ(Encoder("gbk")("咕"), "\xb9\xbe");
}

TEST(Encoder, OtherLocalesStayUtf8) {
  for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968", ""}) {
    Encoder e(codeset);
    EXPECT_FALSE(e.converts());
    EXPECT_EQ(e("中✖"), "中✖");
  }
}

}  // namespace
}  // namespace mzq
