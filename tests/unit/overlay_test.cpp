// The pieces the terminal draws with, over the screen model: the line editor,
// the message box and the too-small notice.
#include "console/overlay.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/keys.h"
#include "console/line_editor.h"
#include "console/screen.h"

namespace mzq {
namespace {

// One byte of text makes a press whose vk is the upper-cased character, so "a" gets vk 'A'; longer
// text, such as the three bytes of 中, makes a glyph event and leaves vk at its default. Size and
// first byte are read before the text is moved out.
KeyEvent typed(std::string text) {
  KeyEvent e;
  e.kind = text.size() == 1 ? KeyEvent::press : KeyEvent::glyph;
  if (text.size() == 1) e.vk = std::toupper(static_cast<unsigned char>(text[0]));
  e.text = std::move(text);
  return e;
}

// Leaves the text empty, so the editor has only vk and kind to go by.
KeyEvent key(int vk, KeyEvent::Kind kind = KeyEvent::press) {
  KeyEvent e;
  e.kind = kind;
  e.vk = vk;
  return e;
}

const KeyEvent kBack = key(kKeyBack);

TEST(LineEditor, EchoesAndTakesBackWholeGlyphs) {
  struct Case {
    const char* name;
    std::vector<KeyEvent> keys;
    std::string line, shown;
    // The cursor column counts the two columns of the prompt: "ab" ends at 4, and a double-width 咕
    // alone also ends at 4. 咕噜 arrives as one event, yet Backspace takes back just its last glyph.
    int col;
  };
  const Case cases[] = {
      {"plain", {typed("a"), typed("b")}, "ab", "> ab", 4},
      {"wide glyph back", {typed("a"), typed("中"), kBack}, "a", "> a", 3},
      {"back past the start", {typed("x"), kBack, kBack, typed("y")}, "y", "> y", 3},
      {"controls and releases",
       {typed("\x01"), key('Q', KeyEvent::release), typed("q")},
       "q",
       "> q",
       3},
      {"several glyphs at once", {typed("咕噜"), kBack}, "咕", "> 咕", 4},
  };
  for (const Case& c : cases) {
    Screen s(20, 4);
    s.write("> ", 7);
    LineEditor ed(s);
    // Edits and ignored keys both pass here; what must not happen is a line that ends before
    // Enter.
    for (const KeyEvent& e : c.keys) EXPECT_NE(ed.feed(e, 14), LineEditor::entered) << c.name;
    EXPECT_EQ(ed.line(), c.line) << c.name;
    EXPECT_EQ(s.text(0), c.shown) << c.name;
    EXPECT_EQ(s.cursor_col(), c.col) << c.name;
    if (!c.line.empty()) {
      EXPECT_EQ(s.color_of(0, c.line.substr(0, 1)), 14) << c.name;
    }
    EXPECT_EQ(ed.feed(key(kKeyReturn), 14), LineEditor::entered) << c.name;
    EXPECT_EQ(s.cursor_row(), 1) << c.name;
  }
}

// What comes after Enter is typed ahead for the next wait, not for this line.
TEST(LineEditor, AQueueIsTakenUpToEnterAndNoFurther) {
  Screen s(20, 4);
  LineEditor ed(s);
  std::deque<TimedKey> q;
  // The loop variable is a copy because the elements of an initializer list are const and could
  // not be moved from.
  for (KeyEvent e : {typed("a"), key(kKeyReturn), typed("b")}) q.push_back({std::move(e), 0});
  EXPECT_EQ(ed.feed_all(q, 7), LineEditor::entered);
  EXPECT_EQ(ed.line(), "a");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.front().ev.text, "b");
  std::deque<TimedKey> releases{{key('A', KeyEvent::release), 0}};
  // Releases are taken off the queue even though they change nothing, so they do not stay in front
  // of later keys.
  EXPECT_EQ(LineEditor(s).feed_all(releases, 7), LineEditor::ignored);
  EXPECT_TRUE(releases.empty());
}

TEST(LineEditor, BackspaceFollowsAGlyphWrappedToTheNextRow) {
  Screen s(5, 3);
  // Fills columns 0 to 3 of 5, leaving one free where 中 needs two. This text is written past the
  // editor, so Backspace must clear row 1 and leave it alone.
  s.write("abcd", 7);
  LineEditor ed(s);
  ed.feed(typed("中"), 7);  // does not fit in the last column: wraps
  EXPECT_EQ(s.text(1), "中");
  EXPECT_EQ(ed.feed(kBack, 7), LineEditor::edited);
  EXPECT_EQ(s.text(1), "");
  EXPECT_EQ(s.text(0), "abcd");
  EXPECT_EQ(ed.line(), "");
}

TEST(LineEditor, ALineIsBounded) {
  Screen s(80, 30);
  LineEditor ed(s);
  // One byte short of the limit, which counts bytes and not glyphs: 中 is refused whole rather than
  // cut, and the one-byte y then fills the line exactly.
  KeyEvent many = typed(std::string(LineEditor::kMaxLine - 1, 'x'));
  many.kind = KeyEvent::glyph;
  ed.feed(many, 7);
  EXPECT_EQ(ed.feed(typed("中"), 7), LineEditor::ignored);  // three bytes do not fit
  EXPECT_EQ(ed.feed(typed("y"), 7), LineEditor::edited);
  EXPECT_EQ(ed.line().size(), LineEditor::kMaxLine);
}

TEST(MessageBox, CentredInWhatTheTerminalShows) {
  struct Case {
    Size visible;
    // The box is 7 rows by 14 columns: in 80 x 30 that gives (30 - 7) / 2 = 11 and (80 - 14) / 2 =
    // 33. In 10 x 5 both differences are negative, and the box starts at 0, 0.
    int top, left;
  };
  // Box: "[X] 该功能" is 10 columns wide inside, 14 with its border.
  for (Case c : {Case{{80, 30}, 11, 33}, Case{{60, 20}, 6, 23}, Case{{10, 5}, 0, 0}}) {
    Screen s(80, 30);
    s.write("behind", 2);
    draw_message_box(s, c.visible, "该功能", "敬请期待");
    // Row 0 keeps what was drawn before unless the box itself starts there.
    EXPECT_EQ(s.text(0), c.top == 0 ? "+------------+" : "behind") << c.visible.cols;
    EXPECT_EQ(s.text(c.top), std::string(c.left, ' ') + "+------------+");
    EXPECT_EQ(s.text(c.top + 1).substr(c.left), "| 敬请期待   |");
    EXPECT_EQ(s.text(c.top + 3).substr(c.left), "| [X] 该功能 |");
    EXPECT_EQ(s.text(c.top + 4).substr(c.left), "|            |");
    EXPECT_EQ(s.text(c.top + 5).substr(c.left), "|  [ 确定 ]  |");
    EXPECT_EQ(s.text(c.top + 6).substr(c.left), "+------------+");
    EXPECT_EQ(s.color_of(c.top + 1, "敬请期待"), 15);
    EXPECT_EQ(s.color_of(c.top + 3, "[X]"), 12);
    EXPECT_EQ(s.color_of(c.top + 3, "该功能"), 7);
    EXPECT_EQ(s.color_of(c.top + 5, "[ 确定 ]"), 11);
  }
}

TEST(MessageBox, WidensForTheLongestOfItsTexts) {
  Screen s(80, 30);
  // The title's nine glyphs take 18 columns, 20 with a blank on each side and 22 with the border,
  // so the left edge is (80 - 22) / 2 = 29.
  draw_message_box(s, {80, 30}, "x", "一个很长很长的标题");
  int top = s.find("一个很长很长的标题");
  // Stops the test if the title is missing or on row 0, since the next check reads the row above
  // it.
  ASSERT_GT(top, 0);
  EXPECT_EQ(s.text(top - 1), std::string(29, ' ') + "+--------------------+");
  EXPECT_EQ(s.text(top + 2).substr(29), "| [X] x" + std::string(14, ' ') + "|");
}

TEST(ModelSize, AtLeastTheSmallestScreenAtMostTheLargestKept) {
  struct Case {
    Size window, want;
  };
  // Columns and rows are bounded separately: 300 x 20 is cut in width and raised to 30 rows in
  // height.
  for (Case c : {Case{{80, 30}, {80, 30}}, Case{{40, 10}, {60, 30}}, Case{{10000, 10000}, kMaxSize},
                 Case{{300, 20}, {kMaxSize.cols, 30}}}) {
    Size got = model_size(c.window, {60, 30});
    EXPECT_EQ(got.cols, c.want.cols) << c.window.cols << "x" << c.window.rows;
    EXPECT_EQ(got.rows, c.want.rows) << c.window.cols << "x" << c.window.rows;
  }
}

TEST(TooSmall, SaysWhatIsNeededAndWhatThereIs) {
  Screen s(56, 8);
  s.write("the game", 7);
  draw_too_small(s, {60, 30}, {56, 8});
  EXPECT_EQ(s.text(0), "终端窗口太小了:需要 60 x 30 (列 x 行),现在是 56 x 8。");
  EXPECT_EQ(s.text(1), "请把窗口放大,游戏会接着进行。");
  // The sentence is 73 columns long on a screen of 56, so it runs on into row 3. The break falls
  // inside "Please", so joining the two rows loses no blank.
  EXPECT_EQ(s.text(2) + s.text(3),
            "The terminal is too small: 60 x 30 needed, 56 x 8 now. Please enlarge it.");
  EXPECT_EQ(s.find("the game"), -1);
}

}  // namespace
}  // namespace mzq
