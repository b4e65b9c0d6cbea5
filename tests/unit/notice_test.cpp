// The notices: reading the files, the heading, the marks on GBK bytes, and
// the two pages of the screen.
#include "hub/notice.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "game_test.h"
#include "hub/screens.h"

namespace mzq::testing {
namespace {

// GBK bytes of a few glyphs.
#define NI "\xc4\xe3"       // 你
#define HAO "\xba\xc3"      // 好
#define TRAIL_D "\x81\x44"  // 丏: its second byte is "D"
#define TRAIL_E "\x81\x45"  // 丒: "E"
#define TRAIL_L "\x81\x4c"  // 丩: "L"
const std::string kBlanks54(54, ' '), kBlanks49(49, ' ');
const std::string kHeading17 = "0123456789abcdefg";

// heading | body, with the banner as <L>.
std::string shown(std::string_view gbk) {
  NoticePage p = notice_page(gbk);
  std::string s = p.heading + "|";
  for (const NoticePart& part : p.body) s += part.logo ? "<L>" : part.text;
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

using Notice = GameTest;

TEST_F(Notice, Heading) {
  struct Case {
    std::string gbk, shown;
  } cases[] = {
      // A first line of eight glyphs and its line end make the whole heading.
      {NI HAO NI HAO NI HAO NI HAO "\nabc\n", "你好你好你好你好\n|abc\n"},
      {kHeading17 + "hi\n", kHeading17 + "|hi\n"},
      // Shorter than the heading: all of it is the heading.
      {"abc\n", "abc\n|"},
      {"", "|"},
      // The 17th byte would cut a glyph: the glyph stays whole in the heading.
      {NI HAO NI HAO NI HAO NI HAO NI "x\n", "你好你好你好你好你|x\n"},
      // No marks in the heading.
      {"L D E" + std::string(12, 'x') + "y z", "L D E" + std::string(12, 'x') + "|y\nz"},
  };
  for (const Case& k : cases) EXPECT_EQ(shown(k.gbk), k.shown) << k.gbk;
}

TEST_F(Notice, Marks) {
  struct Case {
    std::string body, shown;
  } cases[] = {
      {"ABC D XYZ", "ABC\n" + kBlanks54 + "\nXYZ"},
      {"aEb", "a" + kBlanks49 + "b"},
      {"xLy\n", "x<L>y\n"},
      {"LL", "<L><L>"},
      // A mark byte inside a double-byte glyph belongs to the glyph.
      {TRAIL_D TRAIL_E TRAIL_L " " NI, "丏丒丩\n你"},
      // Control bytes are not shown; a line end is.
      {"a\x01"
       "b\x1b[31mc\td\r\x7f\n",
       "ab[31mcd\n"},
      // Bytes that are no GBK: a stray high byte, a lead byte at the end or
      // before a line end.
      {"\x80x\xff", "\xef\xbf\xbdx\xef\xbf\xbd"},
      {"\xc4\n\xc4", "\xef\xbf\xbd\n\xef\xbf\xbd"},
  };
  for (const Case& k : cases) EXPECT_EQ(shown(kHeading17 + k.body), kHeading17 + "|" + k.shown);
}

TEST_F(Notice, ReadingTheFiles) {
  EXPECT_EQ(notice_in(1), "");  // missing: empty, no message
  EXPECT_EQ(con.transcript(), "");
  write_file("strings/notice1.mzq", "one\r\ntwo\n\nlast");
  write_file("strings/notice2.mzq", "page two\n");
  EXPECT_EQ(notice_in(1), "one\ntwo\n\nlast\n");
  EXPECT_EQ(notice_in(2), "page two\n");
  EXPECT_EQ(notice_in(7), "page two\n");
  // A huge file is read up to the bound.
  write_file("strings/notice2.mzq", std::string(3 * kNoticeLimit, 'x'));
  EXPECT_EQ(notice_in(2), std::string(kNoticeLimit, 'x') + "\n");
}

#ifndef _WIN32
// Only regular files are read: anything else counts as a missing file, and
// a FIFO nobody writes to must not stop the game.
TEST_F(Notice, OnlyRegularFilesAreRead) {
  write_file("strings/real.txt", "linked\n");
  ASSERT_EQ(::mkfifo("strings/notice1.mzq", 0644), 0);
  auto read = std::async(std::launch::async, [] { return notice_in(1); });
  bool waited = read.wait_for(std::chrono::seconds(3)) == std::future_status::timeout;
  if (waited) ::close(::open("strings/notice1.mzq", O_WRONLY | O_NONBLOCK));  // lets it go
  EXPECT_FALSE(waited) << "opening a FIFO waited for a writer";
  EXPECT_EQ(read.get(), "");

  struct Case {
    std::string what;
    std::function<void()> make;
    std::string text;
  } cases[] = {
      {"a folder", [] { std::filesystem::create_directory("strings/notice2.mzq"); }, ""},
      {"a device", [] { std::filesystem::create_symlink("/dev/zero", "strings/notice2.mzq"); }, ""},
      {"a link to a file",
       [] { std::filesystem::create_symlink("real.txt", "strings/notice2.mzq"); }, "linked\n"},
  };
  for (const Case& k : cases) {
    std::filesystem::remove("strings/notice2.mzq");
    k.make();
    std::string got = notice_in(2);
    EXPECT_TRUE(got == k.text) << k.what << ": " << got.size() << " bytes";
  }
}
#endif

TEST_F(Notice, PagesWrapAround) {
  write_file("strings/notice1.mzq", "page-one-heading!body1\n");
  write_file("strings/notice2.mzq", "page-two-heading!body2\n");
  con.keys({"D", "D", "A", "A", "X"});
  run([&] { notice(h); });
  EXPECT_TRUE(con.script_done());
  EXPECT_EQ(con.clears(), 5);
  const std::string& t = con.transcript();
  std::string order;
  for (std::size_t p = t.find("-heading!"); p != std::string::npos; p = t.find("-heading!", p + 1))
    order += t.substr(p - 3, 3) + " ";
  EXPECT_EQ(order, "one two one two one ");
  // The last page drawn: heading in bright blue, body in default, the footer.
  const Screen& s = con.screen();
  EXPECT_EQ(s.text(0), "page-one-heading!");
  EXPECT_EQ(s.color_of(0, "page"), 9);
  EXPECT_EQ(s.text(1), "body1");
  EXPECT_EQ(s.color_of(1, "body1"), 7);
  EXPECT_EQ(s.text(3), "<- A 上一页 | 下一页 D ->");
  EXPECT_EQ(s.text(4), "按任意键返回首页");
}

TEST_F(Notice, AnyOtherKeyLeaves) {
  for (const char* key : {"^Z", "S", "1"}) {
    con = ScriptedConsole();
    con.key(key);
    run([&] { notice(h); });
    EXPECT_TRUE(con.script_done()) << key;
    EXPECT_EQ(con.clears(), 1) << key;
  }
  // Missing files: two empty pages, still turning.
  con = ScriptedConsole();
  con.keys({"A", "D", "X"});
  run([&] { notice(h); });
  EXPECT_TRUE(con.script_done());
  EXPECT_EQ(con.screen().text(2), "<- A 上一页 | 下一页 D ->");
}

TEST_F(Notice, TheShippedNotices) {
  // The GBK files of this version, as the game reads them from the repository root.
  std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / ".." / "..";
#ifdef _WIN32
  root = "Z:" + root.string();  // a cross-built suite under wine: the build's paths on drive Z:
#endif
  std::filesystem::current_path(root);
  for (int page : {1, 2}) {
    SCOPED_TRACE(page);
    std::string text = notice_in(page);
    ASSERT_GT(text.size(), 17u);
    NoticePage p = notice_page(text);
    EXPECT_EQ(p.heading.find('\n'), p.heading.size() - 1);  // the first line is the heading
    std::string all = p.heading;
    for (const NoticePart& part : p.body) all += part.text;
    EXPECT_EQ(all.find("\xef\xbf\xbd"), std::string::npos);  // nothing undecodable
  }
  EXPECT_NE(shown(notice_in(1)).find("v1.1-pre3"), std::string::npos);
  EXPECT_NE(shown(notice_in(2)).find("存档码"), std::string::npos);
}

}  // namespace
}  // namespace mzq::testing
