// Tests of the input loop both real consoles run on, over a back end that
// hands out scripted events in virtual time: what ends the game, the queue's
// bound, and waits, sleeps and typed lines across pumps.
#include "console/input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace mzq {
namespace {

KeyEvent press(int vk, unsigned mods = 0, std::string text = {}) {
  return {KeyEvent::press, vk, mods, std::move(text), 0};
}
KeyEvent release(int vk) { return {KeyEvent::release, vk, 0, {}, 0}; }

// Events arrive at set times; a pump waits (in virtual time) for the next
// one or its timeout, and ends the input once the script is over if told so.
class Scripted final : public InputSource {
 public:
  Scripted() : loop(*this) {}
  void at(std::int64_t ms, KeyEvent e) { script.insert({ms, std::move(e)}); }
  void pump(std::int64_t timeout_ms) override {
    ++pumps;
    std::int64_t until = timeout_ms < 0 ? INT64_MAX : now + timeout_ms;
    if (script.empty()) {
      if (ends) loop.end_of_input();
      if (timeout_ms < 0 && !ends) throw std::logic_error("a wait for ever");
      if (timeout_ms >= 0) now = until;
      return;
    }
    auto first = script.begin();
    if (first->first > until) {
      now = until;
      return;
    }
    now = std::max(now, first->first);
    while (!script.empty() && script.begin()->first <= now) {
      loop.push(std::move(script.begin()->second), now);
      script.erase(script.begin());
    }
  }
  std::int64_t clock_ms() override { return now; }

  std::multimap<std::int64_t, KeyEvent> script;
  std::int64_t now = 0;
  int pumps = 0;
  bool ends = false;
  InputLoop loop;
};

int status_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const GameExit& e) {
    return e.status;
  }
  return -1;
}

TEST(InputLoop, CtrlCEndsEveryWaitWith130AndOnlyCtrlC) {
  struct Case {
    KeyEvent key;
    int status;  // -1: the game goes on
  };
  const Case cases[] = {
      {press('C', kModCtrl), 130},
      {{KeyEvent::repeat, 'C', kModCtrl, {}, 0}, 130},
      {press('C', kModCtrl | kModShift), 130},
      {press('C', kModCtrl | kModAlt), -1},  // AltGr+C types a glyph on some layouts
      {press('C', 0, "c"), -1},
      {press('Z', kModCtrl), -1},
      {release('C'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.vk * 100 + static_cast<int>(c.key.mods));
    Scripted s;
    s.at(30, c.key);
    s.at(60, press('D', 0, "d"));
    EXPECT_EQ(status_of([&] { s.loop.sleep_ms(50); }), c.status);
    if (c.status < 0) {
      // The game goes on, and the key is there for the next wait.
      s.loop.wait_key();
      EXPECT_TRUE(s.loop.key_down(c.key.kind == KeyEvent::release ? 'D' : c.key.vk));
    }
  }
  // An interrupt wins over any other end; an end, once there, is thrown by every check.
  Scripted s;
  s.loop.stop(GameExit{0, {}});
  s.loop.interrupt();
  EXPECT_EQ(status_of([&] { s.loop.check(); }), 130);
  Scripted t;
  t.loop.stop(GameExit{3, "first"});
  t.loop.stop(GameExit{0, {}});
  EXPECT_EQ(status_of([&] { t.loop.poll_keys(); }), 3);
}

TEST(InputLoop, QueueBoundDropsPressesNeverReleases) {
  Scripted s;
  for (std::size_t i = 0; i < kTypedAhead; ++i) EXPECT_TRUE(s.loop.push(press('A', 0, "a"), 0));
  EXPECT_FALSE(s.loop.push(press('B', 0, "b"), 0));
  EXPECT_FALSE(s.loop.push({KeyEvent::glyph, 0, 0, "中", 0}, 0));
  EXPECT_TRUE(s.loop.push(release('A'), 0));
  EXPECT_TRUE(s.loop.push({KeyEvent::focus_out, 0, 0, {}, 0}, 0));
  for (std::size_t i = s.loop.queue().size(); i < 4 * kTypedAhead; ++i)
    EXPECT_TRUE(s.loop.push(release('A'), 0));
  EXPECT_FALSE(s.loop.push(release('A'), 0));  // and never without end
  // Ctrl+C finds no room either, and ends the game all the same.
  EXPECT_FALSE(s.loop.push(press('C', kModCtrl), 0));
  EXPECT_EQ(status_of([&] { s.loop.check(); }), 130);
}

TEST(InputLoop, SleepsAndWaitsPumpUntilTheirEnd) {
  Scripted s;
  s.loop.keys().set_model(KeyModel::held);
  // A sleep lasts its time, whatever comes meanwhile; the keys stay queued.
  s.at(10, press('D', 0, "d"));
  s.at(20, release('D'));
  s.loop.sleep_ms(50);
  EXPECT_EQ(s.now, 50);
  EXPECT_EQ(s.loop.queue().size(), 2u);
  // A wait ends at the first press, a lone modifier is none; keys pressed
  // with it count together (a chord).
  s.loop.queue().clear();
  s.at(100, press(kKeyShift));
  s.at(110, press(kKeyControl));
  s.at(120, press(kKeyAlt));
  s.at(130, release(kKeyShift));
  s.at(200, press('S', 0, "s"));
  s.at(200, press('D', 0, "d"));
  s.loop.wait_key();
  EXPECT_EQ(s.now, 200);
  EXPECT_TRUE(s.loop.key_down('S') && s.loop.key_down('D'));
  EXPECT_TRUE(s.loop.key_down(kKeyControl) && s.loop.key_down(kKeyAlt));
  EXPECT_FALSE(s.loop.key_down(kKeyShift));
  // At the end of input a wait ends the game with 0, never spins.
  s.ends = true;
  s.pumps = 0;
  EXPECT_EQ(status_of([&] { s.loop.wait_key(); }), 0);
  EXPECT_LE(s.pumps, 1);
}

TEST(InputLoop, TypedLineEchoesAcrossPumpsAndForgetsHeldKeys) {
  Scripted s;
  s.loop.keys().set_model(KeyModel::held);
  Screen model(20, 3);
  s.loop.push(press('W', 0, "w"), 0);  // held into the line: its release never comes
  s.loop.keys().poll(s.loop.queue(), 0);
  ASSERT_TRUE(s.loop.key_down('W'));
  s.at(10, press('A', kModShift, "A"));
  s.at(20, press('B', 0, "b"));
  s.at(30, press(kKeyBack));
  s.at(40, {KeyEvent::glyph, 0, 0, "码", 0});
  s.at(50, press(kKeyReturn));
  s.at(60, press('X', 0, "x"));
  int draws = 0;
  EXPECT_EQ(s.loop.read_line(model, 3, [&] { ++draws; }), "A码");
  EXPECT_EQ(model.text(0), "A码");
  EXPECT_EQ(model.color_of(0, "码"), 3);
  EXPECT_EQ(model.cursor_row(), 1);
  EXPECT_GE(draws, 2);
  EXPECT_FALSE(s.loop.key_down('W'));
  EXPECT_EQ(s.script.size(), 1u);  // what came after Enter is the next read's
  // End of input: what was typed is the line, nothing typed is none.
  s.script.clear();
  s.ends = true;
  s.at(70, press('Q', 0, "q"));
  EXPECT_EQ(s.loop.read_line(model, 7, [] {}), "q");
  EXPECT_EQ(s.loop.read_line(model, 7, [] {}), std::nullopt);
}

}  // namespace
}  // namespace mzq
