// The login screen and the hub: texts, colours, decode, the save key.
#include "game_test.h"
#include "hub/replay.h"
#include "hub/screens.h"
#include "mzq/version.h"
#include "state/events.h"

namespace mzq::testing {
namespace {

using Hub = GameTest;

// The expected text is searched for as one unbroken run, so the version, the heading, the prompt
// and the sample code must come in this order with nothing between them. The sample code depends
// on fresh_code(), so it follows the code format without an edit here.
TEST_F(Hub, LoginShowsTheFreshCodeAndTakesCodeAndAnswer) {
  con.line(fresh_code()).line("0");
  read(h);
  const std::string& t = con.transcript();
  EXPECT_NE(
      t.find("当前版本:" + std::string(kVersion) +
             "\n离线登录\n请输入读档码(./file/userdata.txt)\n初始存档码:" + fresh_code() + "\n"),
      std::string::npos);
  EXPECT_NE(t.find("是否允许游戏访问您的网络?(0否/1是)"), std::string::npos);
  EXPECT_EQ(coin, 0);
  EXPECT_EQ(cs[1], 0);
  EXPECT_EQ(ly, 0);
  EXPECT_EQ(c[1], 2);
  EXPECT_FALSE(std::filesystem::exists("data.txt"));  // no network use
  EXPECT_TRUE(con.cursor_visible());
  // Both scripted lines must be used up: the first as the code, the second as the answer to the
  // network question.
  EXPECT_TRUE(con.script_done());
}

TEST_F(Hub, LoginLineColours) {
  con.line(fresh_code() + " 0");
  read(h);
  // colour_of() gives -1 for a text that no single run holds, so each of these checks also fails
  // when the line is missing or is split between runs.
  EXPECT_EQ(colour_of(con, "当前版本:" + std::string(kVersion)), 7);
  EXPECT_EQ(colour_of(con, "离线登录"), 8);
  EXPECT_EQ(colour_of(con, "请输入读档码"), 10);
  EXPECT_EQ(colour_of(con, "初始存档码:"), 9);
  EXPECT_EQ(colour_of(con, "是否允许游戏访问您的网络"), 10);
  EXPECT_EQ(colour_of(con, "资源加载中,请稍候..."), 10);
}

TEST_F(Hub, CodeAndAnswerOnOneLineAreBothTaken) {
  // The flags go out as arrays and must come back in the same places: a[0] as ac[0] and s[0] as
  // shop[0], with 120 as coin and 4 as cs[1].
  const int a[3] = {1, 0, 0}, s[2] = {1, 0};
  con.line(out(120, 4, 0, a, s) + " 0");
  read(h);
  EXPECT_TRUE(con.script_done());  // no second line was asked for
  EXPECT_EQ(coin, 120);
  EXPECT_EQ(cs[1], 4);
  EXPECT_EQ(ac[0], 1);
  EXPECT_EQ(shop[0], 1);
}

TEST_F(Hub, LettersForTheAnswerCountAsNoAndTheLineIsDropped) {
  // The answer stops at "yes". If the rest of that line stayed buffered, the token read below
  // would be "please" instead of "next".
  con.line(fresh_code()).line("yes please").line("next");
  read(h);
  EXPECT_EQ(ly, 0);
  EXPECT_EQ(h.get()->read_token(), "next");  // the next prompt reads fresh input
}

TEST_F(Hub, BadCodeStopsBeforeTheNetworkQuestion) {
  // The first character is a valid one, so the fault lies in what follows it. The "0" is scripted
  // so that a login that went on would find its answer, return and reach FAIL(), rather than end
  // for lack of input.
  con.line(fresh_code().substr(0, 1) + "h000").line("0");
  try {
    read(h);
    FAIL() << "the login went on";
  } catch (const GameExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(con.transcript().find("读入存档码错误,代码:0x01"), std::string::npos);
  EXPECT_EQ(con.transcript().find("是否允许游戏访问您的网络"), std::string::npos);
}

TEST_F(Hub, EndOfInputAtLoginIsABadCode) {
  con.eof();
  try {
    read(h);
    FAIL() << "the login went on";
  } catch (const GameExit& e) {
    // Running out of input here gives the status of a bad code, 1, not the 0 of an ordinary end.
    EXPECT_EQ(e.status, 1);
  }
}

TEST_F(Hub, LoginSaysEachFaultOfTheCodeInRedAndWaits) {
  const std::string flags = "读入数据错误,请检查你的输入", progress = "读入存档码错误,代码:0x01";
  // An empty `lines` means the code loads silently. `exits` is separate because a flag fault is
  // only reported and the load goes on, while a progress fault ends the game. The last case has
  // both kinds and shows that the earlier faults are still said before the exit.
  struct Case {
    std::string code;
    std::vector<std::string> lines;  // said, in order
    bool exits;
  } cases[] = {
      {std::string(1, C_O_I_N[5]) + "c510", {}, false},
      {std::string(1, C_O_I_N[0]) + "0z00", {flags}, false},
      {std::string(1, C_O_I_N[0]) + "h000", {progress}, true},
      {"x0", {flags, flags, progress}, true},
  };
  for (const Case& k : cases) {
    reset_state();
    ac[0] = shop[1] = 1;  // a loaded code overwrites whatever was there
    // All cases share one console, so its transcript and clock keep growing. The mark and the
    // start time let each case measure only its own output and waiting.
    const std::size_t before = con.mark();
    const long long start = con.now_ms();
    std::string message;
    bool exited = false;
    try {
      load_code(k.code, h);
    } catch (const GameExit& e) {
      exited = true;
      EXPECT_EQ(e.status, 1) << k.code;
      message = e.message;
    }
    EXPECT_EQ(exited, k.exits) << k.code;
    std::string want;
    for (const std::string& line : k.lines) want += line + "\n";
    EXPECT_EQ(con.transcript_since(before), want) << k.code;
    // Each line costs one second of virtual time: 0 ms for the valid code, 1000 ms for one fault,
    // 3000 ms for the three lines of "x0".
    EXPECT_EQ(con.now_ms() - start, 1000 * static_cast<long long>(k.lines.size())) << k.code;
    for (const std::string& line : k.lines) EXPECT_EQ(colour_of(con, line), 12) << line;
    // The colour must be back to 7 even when load_code() is left by an exception.
    EXPECT_EQ(con.color(), 7) << k.code;
    if (k.exits) {
      // Said again on the normal screen once the game's screen is gone: every line.
      want.pop_back();
      // The exit message joins the lines with newlines but has none after the last, which is why
      // `want` lost its final character.
      EXPECT_EQ(message, want) << k.code;
    } else {
      // The third character decides here: '5' in "c510" sets ac[0], while the unreadable 'z' in
      // "0z00" leaves it 0. Neither code sets shop[1], so the 1 put there before the load must be
      // gone.
      EXPECT_EQ(ac[0], k.code[2] == 'z' ? 0 : 1) << k.code;
      EXPECT_EQ(shop[1], 0) << k.code;
    }
  }
}

TEST_F(Hub, RerunningTheLoginOverwritesProgressButKeepsNews) {
  // Every value starts different from what a fresh code gives, so a field the login failed to
  // overwrite would show. `news` is not carried by the code and has to survive.
  coin = 90, cs[1] = 5, ac[2] = 1, news = 1;
  con.line(fresh_code()).line("0");
  read(h);
  EXPECT_EQ(coin, 0);
  EXPECT_EQ(cs[1], 0);
  EXPECT_EQ(ac[2], 0);
  EXPECT_EQ(news, 1);
}

TEST_F(Hub, MenuLinesFollowProgress) {
  // p1 and p2 go into cs[1] and cs[2]. Chapter 2 opens when p1 reaches 7, and chapter 3 shows the
  // sum of both: 7 and 2 give 9/16. The last case has p2 = 1 with p1 = 3, and chapter 2 must still
  // read as locked, with 3/7.
  struct Case {
    int p1, p2, news;
    std::string ch1, ch2, ch3;
    int ch1_color, ch2_color;
  } cases[] = {
      {0, 0, 0, "第一章节:矩阵探秘(冒险中)", "第二章节:暂未解锁(0/7)", "第三章节:暂未解锁(0/16)",
       12, 8},
      {7, 0, 0, "第一章节:矩阵探秘(已通关)", "第二章节:管道追踪(冒险中)", "第三章节:暂未解锁(7/16)",
       10, 12},
      {7, 2, 1, "第一章节:矩阵探秘(已通关)", "第二章节:管道追踪(已通关)", "第三章节:暂未解锁(9/16)",
       10, 10},
      {3, 1, 0, "第一章节:矩阵探秘(冒险中)", "第二章节:暂未解锁(3/7)", "第三章节:暂未解锁(4/16)",
       12, 8},
  };
  for (const Case& k : cases) {
    cs[1] = k.p1, cs[2] = k.p2, news = k.news;
    con.key("A");  // a key without a test only redraws
    hub_pass(h);
    const Screen& s = con.screen();
    EXPECT_EQ(s.text(0), "新·咕噜迷阵记");
    EXPECT_EQ(s.text(1), "请选择想要游玩的章节:");
    EXPECT_EQ(s.color_of(1, "请"), 8);
    EXPECT_EQ(s.text(2), k.ch1);
    EXPECT_EQ(s.color_of(2, "第"), k.ch1_color);
    EXPECT_EQ(s.text(3), k.ch2);
    EXPECT_EQ(s.color_of(3, "第"), k.ch2_color);
    EXPECT_EQ(s.text(4), k.ch3);
    EXPECT_EQ(s.color_of(4, "第"), 8);
    const char* rest[] = {"成就列表:按下数字9查看",
                          "按字母S进入阿呱的良心商店!",
                          "",
                          "想要查看游戏动态?按Ctrl+Z查看公告或按G进入官网!",
                          "冷知识:按下Ctrl+E即可进入控制台!",
                          "按数字0对游戏进度进行存档",
                          "温馨提示:存档码输错了怎么办?进入控制台进行调整!",
                          ""};
    // These pair up by index with `rest`, for screen rows 5 to 12. The -1 marks the empty rows,
    // which have no text whose colour could be looked up.
    const int colours[] = {7, 6, -1, 9, 14, 13, 13, -1};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(s.text(5 + i), rest[i]);
      if (colours[i] >= 0) {
        EXPECT_EQ(s.color_of(5 + i, rest[i]), colours[i]) << rest[i];
      }
    }
    // The notice shares row 13 with the version and has its own colour, so one row is checked for
    // two colours: 14 at its start, 12 from the notice on.
    if (k.news) {
      EXPECT_EQ(s.text(13),
                "当前版本:" + std::string(kVersion) + " 最新版本:v1.1.1(请前往官网更新)");
      EXPECT_EQ(s.color_of(13, "最新"), 12);
    } else {
      EXPECT_EQ(s.text(13), "当前版本:" + std::string(kVersion));
    }
    EXPECT_EQ(s.color_of(13, "当前"), 14);
    EXPECT_EQ(s.text(14), "");
    EXPECT_EQ(con.color(), 7);
  }
}

TEST_F(Hub, ZeroSavesAndShowsTheCode) {
  con.key("0");
  hub_pass(h);
  // SetUp() has reset the state, so the code written to the file must equal the fresh one.
  EXPECT_EQ(save_file(), fresh_code());
  std::string line = "./file/userdata.txt修改已生效:" + fresh_code();
  int row = con.screen().find(line);
  // A missing line gives a negative row, and the test has to stop before that is used to look up a
  // colour.
  ASSERT_GE(row, 0);
  EXPECT_EQ(con.screen().color_of(row, line), 4);
  EXPECT_EQ(con.now_ms(), 1000);
  EXPECT_EQ(con.clears(), 1);  // the screen is not cleared for the confirmation
}

TEST_F(Hub, SaveThatCannotBeWrittenSaysSoInRedUntilAKey) {
  // A directory standing at the save file's path makes opening it for writing fail whatever rights
  // the user has, which a read-only file would not do for root.
  std::filesystem::create_directory(kSaveFile);
  con.key("0").key_at(60'000, "1");
  hub_pass(h);
  EXPECT_EQ(con.transcript().find("修改已生效"), std::string::npos);
  std::string line = "存档文件无法写入,请记下存档码:" + fresh_code();
  int row = con.screen().find(line);
  ASSERT_GE(row, 0);
  EXPECT_EQ(con.screen().color_of(row, line), 12);
  // Still there a minute later, when the key comes; that key opens nothing.
  EXPECT_EQ(con.now_ms(), 60'000);
  EXPECT_EQ(con.clears(), 1);
  // This text belongs to the chapter menus. The 1 that ends the wait must not count as a choice of
  // chapter 1 as well.
  EXPECT_EQ(con.transcript().find("关卡编号"), std::string::npos);
}

TEST_F(Hub, AKeyPressedInTheSecondAfterASaveEndsTheNextWaitAndOpensNothing) {
  // 9 pressed during the save's 1 s wait is long released when the next
  // pass tests it; a 9 pressed at that pass's wait opens the achievements.
  con.key("0").key_at(500, "9").key("9");
  hub_pass(h);
  // The one mark serves both checks below: nothing about achievements may follow it after the
  // second pass, and the text must be there after the third.
  std::size_t mark = con.mark();
  hub_pass(h);
  EXPECT_EQ(con.transcript_since(mark).find("成就1:"), std::string::npos);
  run([&] { hub_pass(h); });  // the achievements wait for a key
  EXPECT_NE(con.transcript_since(mark).find("成就1:"), std::string::npos);
}

// Assigning a new console to `con` keeps the object's address, so `h` and the current console set
// in SetUp() stay valid while the key model changes from press_only to held.
TEST_F(Hub, KeyTestsRunInOrderAndSeeTheKeysOfTheirMoment) {
  // 1 and 2 together: the chapter-1 menu, then, with 2 still down when it
  // returns, the chapter-2 menu in the same pass.
  con = ScriptedConsole(KeyModel::held);
  // Each entry is the set of keys down at one wait: 1 with 2 at the hub, B with 2 still down to
  // leave the first menu, then B alone to leave the second.
  con.key("12").key("B2").key("B");
  hub_pass(h);
  std::string t = con.transcript();
  std::size_t menu1 = t.find("关卡编号+3"), menu2 = t.find("关卡编号-4");
  ASSERT_NE(menu1, std::string::npos);
  ASSERT_NE(menu2, std::string::npos);
  EXPECT_LT(menu1, menu2);
  EXPECT_TRUE(con.script_done());

  // 2 released by the time the chapter-1 menu returns: no chapter-2 menu.
  std::size_t mark = con.mark();
  con.key("12").key("B");
  hub_pass(h);
  EXPECT_NE(con.transcript_since(mark).find("关卡编号+3"), std::string::npos);
  EXPECT_EQ(con.transcript_since(mark).find("关卡编号-4"), std::string::npos);
}

// The events without their times.
std::vector<std::string> told(const ScriptedConsole& con) {
  // Cuts after the first space: "0 save code=_7-a0" becomes "save code=_7-a0". A line without a
  // space stays whole, since npos + 1 wraps to 0.
  std::vector<std::string> out;
  for (const std::string& line : con.told()) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

TEST_F(Hub, EachScreenIsToldAsItOpensAndTheHubOnceOnEachReturn) {
  events::reset();
  con.key("0");  // a save stays on the hub
  hub_pass(h);
  con.key("9").key("X");
  hub_pass(h);
  con.key("1").key("B");
  hub_pass(h);
  con.key("2").key("B");
  hub_pass(h);
  con.key("S").key("B");
  hub_pass(h);
  con.key("X");  // opens nothing: the hub stays
  hub_pass(h);
  con.key("X");
  hub_pass(h);
  // Seven passes give ten events. The save adds no second "hub", each of the four screens is
  // followed by exactly one, and the two closing X passes add nothing beyond the one that follows
  // the shop.
  EXPECT_EQ(told(con), (std::vector<std::string>{"hub", "save code=" + fresh_code(), "achievements",
                                                 "hub", "chapter chapter=1", "hub",
                                                 "chapter chapter=2", "hub", "shop", "hub"}));
}

TEST_F(Hub, ASavedCodeIsToldInTheEventsLetters) {
  // '#' and '%' are replaced by '_' and '-', while letters and digits stay. The leading 0 is the
  // time, as the console's clock has not moved.
  events::save("#7%a0");
  EXPECT_EQ(con.told().back(), "0 save code=_7-a0");
}

// A table of a replay's levels: the ends told, a level left open at the end
// has no row.
TEST(Splits, ARowForEachLevelEnded) {
  // The result is the word after how= for a failed level and "clear" otherwise. Times are seconds
  // with three decimals and are not split into minutes: 4400 ms gives 4.400, 5 ms gives 0.005 and
  // an hour gives 3600.000. The login has no row either.
  EXPECT_EQ(splits_table({"655 login", "6210 enter chapter=1 level=1 difficulty=normal",
                          "10610 clear chapter=1 level=1 difficulty=normal ms=4400",
                          "10700 enter chapter=1 level=6 difficulty=easy",
                          "10705 fail chapter=1 level=6 difficulty=easy ms=5 how=quit",
                          "20000 enter chapter=2 level=8 difficulty=hard",
                          "3620000 fail chapter=2 level=8 difficulty=hard ms=3600000 how=lost",
                          "3620000 enter chapter=1 level=2 difficulty=hard"}),
            "level  difficulty  result        time\n"
            "1      normal      clear        4.400\n"
            "6      easy        quit         0.005\n"
            "8      hard        lost      3600.000\n");
}

}  // namespace
}  // namespace mzq::testing
