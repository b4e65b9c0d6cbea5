// The tests' console: script items as the key events of either terminal,
// holds on their own timeline, typed lines through the line editor, boxes
// closed only as on the terminal, and where a run ends.
#include "console/scripted.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mzq {
namespace {

TEST(ScriptedConsole, ChordsAndHoldsNeedTheHeldKeyModel) {
  ScriptedConsole legacy(KeyModel::press_only);
  EXPECT_THROW(legacy.key("DS"), std::invalid_argument);
  EXPECT_THROW(legacy.chord({'1', kKeyReturn}), std::invalid_argument);
  EXPECT_THROW(legacy.key("^"), std::invalid_argument);  // a lone Ctrl sends nothing
  EXPECT_THROW(legacy.hold("W", 0, 100), std::logic_error);
  legacy.key("^Z").key_at(5, "D");
  EXPECT_FALSE(legacy.script_done());

  ScriptedConsole held(KeyModel::held);
  EXPECT_THROW(held.key("DD"), std::invalid_argument);
  held.key("DS").wait_key();
  EXPECT_TRUE(held.key_down('D'));
  EXPECT_TRUE(held.key_down('S'));
}

TEST(ScriptedConsole, KeyItemsAsEachTerminalSendsThem) {
  // Ctrl+Z at a wait: down there on both. A legacy event stays down for the
  // two polls after its wait; a tap read with its release counts no more.
  struct Case {
    KeyModel model;
    bool after_one_poll, after_two;
  } cases[] = {{KeyModel::press_only, true, true}, {KeyModel::held, false, false}};
  for (const Case& k : cases) {
    ScriptedConsole con(k.model);
    con.key("^Z").wait_key();
    EXPECT_TRUE(con.key_down('Z'));
    EXPECT_TRUE(con.key_down(kKeyControl));
    con.poll_keys();
    EXPECT_EQ(con.key_down('Z'), k.after_one_poll);
    con.poll_keys();
    EXPECT_EQ(con.key_down('Z'), k.after_two);
    con.poll_keys();
    EXPECT_FALSE(con.key_down('Z'));
  }
}

TEST(ScriptedConsole, HoldsPressAndReleaseOnTheirOwnTimeline) {
  ScriptedConsole con(KeyModel::held);
  con.hold("W", 100, 200).hold("W", 150, 300).key("A").key_at(1000, "D");
  auto w_at = [&](std::int64_t ms) {
    con.sleep_ms(ms - con.now_ms());
    con.poll_keys();
    return con.key_down('W');
  };
  EXPECT_FALSE(w_at(50));
  EXPECT_TRUE(w_at(120));
  EXPECT_TRUE(w_at(250));  // the second hold keeps it down past the first's end
  EXPECT_FALSE(w_at(300));
  // Taken in script order whatever the holds do: A now, D once the clock is there.
  con.wait_key();
  EXPECT_TRUE(con.key_down('A'));
  EXPECT_EQ(con.now_ms(), 300);
  con.wait_key();
  EXPECT_TRUE(con.key_down('D'));
  EXPECT_EQ(con.now_ms(), 1000);
  EXPECT_TRUE(con.script_done());
  EXPECT_THROW(con.wait_key(), ScriptEnd);

  // A key a hold keeps down repeats: the wait ends, the key stays held.
  ScriptedConsole held(KeyModel::held);
  held.hold("W", 0, 500).key("W");
  held.wait_key();
  held.poll_keys();
  EXPECT_TRUE(held.key_down('W'));
}

TEST(ScriptedConsole, TypedLinesGoThroughTheLineEditor) {
  for (KeyModel model : {KeyModel::press_only, KeyModel::held}) {
    ScriptedConsole con(model);
    con.set_color(11);
    con.line("Ab 你").key("X").line("1");
    EXPECT_EQ(con.read_token(), "Ab");
    EXPECT_EQ(con.screen().text(0), "Ab 你");  // the editor's echo
    EXPECT_EQ(con.screen().color_of(0, "你"), 11);
    EXPECT_EQ(con.read_token(), "你");
    EXPECT_EQ(con.transcript(), "Ab 你\n");
    EXPECT_THROW(con.read_token(), ScriptEnd);  // a key where a line is awaited
    con.wait_key();
    EXPECT_TRUE(con.key_down('X'));
    EXPECT_THROW(con.wait_key(), ScriptEnd);  // a line where a key is awaited
    EXPECT_EQ(con.read_int(), 1);
    EXPECT_TRUE(con.script_done());
  }
}

TEST(ScriptedConsole, BoxesCloseOnlyOnEnterSpaceOrEscape) {
  ScriptedConsole con(KeyModel::held);
  con.keys({"X", " ", "D", "\x1b", "\r", "A"});
  con.message_box("text", "caption");
  EXPECT_EQ(con.now_ms(), 0);
  con.message_box("again", "second");
  EXPECT_EQ(con.boxes(), (std::vector<std::string>{"caption|text", "second|again"}));
  con.message_box("third", "third");
  con.wait_key();  // the key that closed a box is no game key
  EXPECT_TRUE(con.key_down('A'));
  EXPECT_FALSE(con.key_down(kKeyReturn));
  EXPECT_EQ(con.waits(), 4);
  EXPECT_TRUE(con.script_done());
}

TEST(ScriptedConsole, EndOfInputEndsWaitsAndReads) {
  ScriptedConsole con;
  con.eof();
  EXPECT_EQ(con.read_token(), "");
  try {
    con.wait_key();
    ADD_FAILURE() << "the wait went on";
  } catch (const GameExit& e) {
    EXPECT_EQ(e.status, 0);
  }
  // A console assigned anew plays its own script on its own clock.
  con = ScriptedConsole(KeyModel::held);
  con.key_at(40, "^C");
  EXPECT_EQ(con.now_ms(), 0);
  try {
    con.sleep_ms(100);
    ADD_FAILURE() << "Ctrl+C let the game go on";
  } catch (const GameExit& e) {
    EXPECT_EQ(e.status, 130);
  }
  EXPECT_EQ(con.now_ms(), 40);
}

}  // namespace
}  // namespace mzq
