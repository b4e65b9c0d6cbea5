// The command console: its words, the word-by-word reading of a line, the
// cursor it leaves visible, and end of input at its prompt.
#include "game_test.h"
#include "hub/screens.h"

namespace mzq::testing {
namespace {

using Command = GameTest;

TEST_F(Command, Words) {
  struct Case {
    std::string word;
    int color;
    std::string response;
    int mode;  // test_2_8 afterwards, from 0
  } cases[] = {
      {"/help", 2, "\n/help列表:\nmaking...\n", 0},
      {"/test2-8-1", 6, "\n已打开2-8的调试模式1\n返回:Okay\n", 1},
      {"/test2-8-2", 6, "\n已打开2-8的调试模式2\n返回:Okay\n", 2},
      {"/test2-8-3", 6, "\n已打开2-8的调试模式3\n返回:Okay\n", 3},
      // Capitals and a missing slash are not commands.
      {"/EXIT", 4, "\nerror:该指令不存在,请检查你的拼写\n/help:帮助列表\n", 0},
      {"exit", 4, "\nerror:该指令不存在,请检查你的拼写\n/help:帮助列表\n", 0},
      {"/Test2-8-1", 4, "\nerror:该指令不存在,请检查你的拼写\n/help:帮助列表\n", 0},
      {"test2-8-3", 4, "\nerror:该指令不存在,请检查你的拼写\n/help:帮助列表\n", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    reset_state();
    con = ScriptedConsole();
    con.line(k.word).key("A").line("/exit");
    cmd(h);
    const std::string prompt = "控制台(请输入指令)\n";
    EXPECT_EQ(con.transcript(), prompt + k.word + "\n" + k.response + prompt + "/exit\n");
    EXPECT_EQ(con.runs()[0].color, 8);
    ASSERT_GE(con.runs().size(), 3u);
    EXPECT_EQ(con.runs()[2].color, k.color);
    EXPECT_EQ(con.runs()[2].text.substr(0, k.response.size()), k.response);
    EXPECT_EQ(test_2_8, k.mode);
    EXPECT_EQ(con.waits(), 1);  // the key wait after the response; /exit leaves without one
    EXPECT_EQ(con.clears(), 2);
  }
}

TEST_F(Command, TheLastModeWins) {
  con.line("/test2-8-2").key("A").line("/test2-8-1").key("A").line("/exit");
  cmd(h);
  EXPECT_EQ(test_2_8, 1);
}

TEST_F(Command, ALineIsReadWordByWord) {
  con.line("  /test2-8-3   /exit  ").key("A");
  cmd(h);  // leaves without more typing
  EXPECT_EQ(test_2_8, 3);
  EXPECT_EQ(con.waits(), 1);
  EXPECT_TRUE(con.script_done());
}

TEST_F(Command, LeavesTheCursorVisible) {
  CONSOLE_CURSOR_INFO hidden{1, false};
  SetConsoleCursorInfo(h, &hidden);
  con.line("/exit");
  cmd(h);
  EXPECT_TRUE(con.cursor_visible());
}

TEST_F(Command, EndOfInputLeavesTheConsoleAndTheGameEndsCleanly) {
  con.eof();
  cmd(h);  // returns rather than reading nothing for ever
  EXPECT_EQ(con.clears(), 1);

  // From the hub: C opens the console, end of input leaves it, and the hub's
  // next key wait ends the game with status 0.
  reset_state();
  con = ScriptedConsole();
  con.key("C").eof();
  try {
    for (int pass = 0; pass < 3; ++pass) hub_pass(h);
    FAIL() << "the game went on after end of input";
  } catch (const GameExit& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_NE(con.transcript().find("控制台(请输入指令)"), std::string::npos);
}

}  // namespace
}  // namespace mzq::testing
