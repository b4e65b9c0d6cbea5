// Tests of the key state behind Console::key_down on a real terminal, in
// virtual time: one event per wait, two polls per event and the age of an
// event on legacy terminals; held keys, chords and taps with the kitty
// protocol.
#include "console/keystate.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "console/keys.h"

namespace mzq {
namespace {

// Bytes as the terminal would send them, decoded, all read at time `at`.
void arrive(std::deque<TimedKey>& queue, std::string_view bytes, std::int64_t at) {
  KeyDecoder d;
  std::vector<KeyEvent> out;
  for (char ch : bytes) d.feed(static_cast<unsigned char>(ch), out);
  d.timeout(out);
  for (KeyEvent& e : out) queue.push_back({std::move(e), at});
}

std::string downs(const KeyState& k) {
  std::string s;
  for (int vk = '0'; vk <= 'Z'; ++vk) {
    if (k.down(vk)) s += static_cast<char>(vk);
  }
  if (k.down(kKeyControl)) s += '^';
  return s;
}

// A whole key wait at `now`: begin, take events (the queue must end it), chord.
std::string wait(KeyState& k, std::deque<TimedKey>& queue, std::int64_t now) {
  k.begin_wait();
  if (!k.wait(queue, now)) return "(still waiting)";
  k.take_chord(queue, now);
  return downs(k);
}

// Level 8's ride on a legacy terminal: a poll every `tick` ms from `first`,
// W events at `events`; one character a tick, 1 where W is down.
std::string ride(const std::vector<std::int64_t>& events, std::int64_t first, std::int64_t tick,
                 int ticks) {
  KeyState k;
  std::deque<TimedKey> q;
  std::string s;
  std::size_t next = 0;
  for (int i = 0; i < ticks; ++i) {
    std::int64_t now = first + i * tick;
    while (next < events.size() && events[next] <= now) arrive(q, "w", events[next++]);
    k.poll(q, now);
    s += k.down('W') ? '1' : '0';
  }
  return s;
}

TEST(LegacyKeys, EachWaitTakesOneEvent) {
  KeyState k;
  std::deque<TimedKey> q;
  arrive(q,
         "d\x1a"
         "S\x1b[A7",
         0);  // D, Ctrl+Z, Shift+S, Up, 7 typed ahead
  EXPECT_EQ(wait(k, q, 0), "D");
  EXPECT_EQ(wait(k, q, 0), "Z^");
  EXPECT_EQ(wait(k, q, 0), "S");
  EXPECT_EQ(wait(k, q, 0), "");  // an arrow ends a wait, and is no letter
  EXPECT_EQ(wait(k, q, 0), "7");
  EXPECT_EQ(wait(k, q, 0), "(still waiting)");
  // The record stays until the next wait or poll, however long that takes.
  EXPECT_EQ(downs(k), "7");
}

TEST(LegacyKeys, AKeyThatWaitedLongInTheInputEndsAWaitButIsNotDown) {
  // Pressed `age` ms before the wait takes it: during a countdown, it is
  // long released; pressed while the game waits, it is down now.
  const struct {
    std::int64_t age;
    const char* down;
  } cases[] = {
      {0, "D"}, {50, "D"}, {KeyState::kFreshMs - 1, "D"}, {KeyState::kFreshMs, ""}, {2500, ""}};
  for (const auto& c : cases) {
    KeyState k;
    std::deque<TimedKey> q;
    arrive(q, "d", 3000 - c.age);
    EXPECT_EQ(wait(k, q, 3000), c.down) << c.age;
    EXPECT_EQ(wait(k, q, 3000), "(still waiting)") << c.age;
  }
  // D D tapped during the 3 s countdown end the first two waits, and move
  // nothing; a key pressed while the game waits counts.
  KeyState k;
  std::deque<TimedKey> q;
  arrive(q, "d", 500);
  arrive(q, "d", 700);
  EXPECT_EQ(wait(k, q, 3000), "");
  EXPECT_EQ(wait(k, q, 3001), "");
  EXPECT_EQ(wait(k, q, 3002), "(still waiting)");
  arrive(q, "d", 4000);
  EXPECT_EQ(wait(k, q, 4000), "D");
}

TEST(LegacyKeys, APollSeesFreshEventsAndLeavesStaleOnesForTheNextWait) {
  KeyState k;
  std::deque<TimedKey> q;
  arrive(q, "d", 1000);  // during a story's 2 s pause
  arrive(q,
         "\x1a"
         "a",
         3010);  // Ctrl+Z and A between two polls
  k.poll(q, 3030);
  EXPECT_EQ(downs(k), "AZ^");
  k.poll(q, 3060);  // every event is down for exactly two polls
  EXPECT_EQ(downs(k), "AZ^");
  k.poll(q, 3090);
  EXPECT_EQ(downs(k), "");
  EXPECT_EQ(wait(k, q, 3100), "");  // the stale D was still in the input
  EXPECT_EQ(wait(k, q, 3100), "(still waiting)");
}

TEST(LegacyKeys, ATapIsDownForExactlyTwoTicksAtEveryPhase) {
  // Ticks a little over 50 ms apart, as level 8's are; a tap at every
  // millisecond within one tick lifts the two ticks from the one after it.
  for (std::int64_t tick : {50, 53}) {
    for (std::int64_t phase = 0; phase < tick; ++phase) {
      std::int64_t at = 10 * tick + phase;
      std::string expect(20, '0');
      std::size_t first = static_cast<std::size_t>((at + tick - 1) / tick);
      expect[first] = expect[first + 1] = '1';
      EXPECT_EQ(ride({at}, 0, tick, 20), expect) << tick << " " << phase;
    }
  }
  // The key that ends the ride's start wait lifts like a tap, when the first
  // poll follows at once; one that waited long in the input lifts nothing.
  for (std::int64_t age : {0, 200}) {
    KeyState k;
    std::deque<TimedKey> q;
    arrive(q, "w", 1000 - age);
    wait(k, q, 1000);
    std::string ticks;
    for (std::int64_t now = 1001; now < 1200; now += 53) {
      k.poll(q, now);
      ticks += k.down('W') ? '1' : '0';
    }
    EXPECT_EQ(ticks, age == 0 ? "1100" : "0000") << age;
  }
}

// The key that ended a wait lifts the polls after it only while it is fresh:
// a poll kFreshMs after the key came sees it up, however few polls saw it.
TEST(LegacyKeys, AWaitsKeyIsUpForAPollOnceItIsNoLongerFresh) {
  const struct {
    std::int64_t age, poll;  // the key's age at the wait; the poll, ms after the wait
    bool down;
  } cases[] = {
      {0, KeyState::kFreshMs - 1, true},
      {0, KeyState::kFreshMs, false},
      {40, KeyState::kFreshMs - 41, true},
      {40, KeyState::kFreshMs - 40, false},
  };
  for (const auto& c : cases) {
    KeyState k;
    std::deque<TimedKey> q;
    arrive(q, "d", 1000 - c.age);
    EXPECT_EQ(wait(k, q, 1000), "D") << c.age;
    k.poll(q, 1000 + c.poll);
    EXPECT_EQ(k.down('D'), c.down) << c.age << " " << c.poll;
  }
}

TEST(LegacyKeys, AutoRepeatHoldsAndTheKeyLetsGoWithinThreeTicks) {
  // W pressed, then after the keyboard's first delay repeats every `gap` ms;
  // polled every 50 ms like level 8's ticks, from every phase.
  for (std::int64_t gap : {33, 40, 90}) {
    for (std::int64_t phase = 0; phase < 50; phase += 7) {
      std::vector<std::int64_t> events = {phase};
      for (std::int64_t t = phase + 660; t <= phase + 1500; t += gap) events.push_back(t);
      auto tick_at = [](std::int64_t t) { return static_cast<std::size_t>((t + 49) / 50); };
      // The press lifts two ticks and the first delay is not bridged; then
      // down without a gap while repeats come, and up by the third tick
      // after the last.
      std::string expect(40, '0');
      expect[tick_at(phase)] = expect[tick_at(phase) + 1] = '1';
      for (std::size_t i = tick_at(events[1]); i <= tick_at(events.back()) + 1; ++i)
        expect[i] = '1';
      EXPECT_EQ(ride(events, 0, 50, 40), expect) << gap << " " << phase;
    }
  }
}

TEST(LegacyKeys, ForgetDropsTheRecord) {
  KeyState k;
  std::deque<TimedKey> q;
  arrive(q, "\r", 0);
  wait(k, q, 0);
  k.forget(false);
  EXPECT_FALSE(k.down(kKeyReturn));
}

TEST(KittyKeys, ChordsTapsAndHeldKeys) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  // D and S pressed together: one wait, both down.
  arrive(q, "\x1b[100u\x1b[115u", 0);
  EXPECT_EQ(wait(k, q, 0), "DS");
  // S let go, D still held; a W tap (press and release read together) ends
  // the next wait and counts although it is up already.
  arrive(q, "\x1b[115;1:3u\x1b[119u\x1b[119;1:3u", 0);
  EXPECT_EQ(wait(k, q, 0), "DW");
  // An auto-repeat ends a wait too.
  arrive(q, "\x1b[100;1:2u", 0);
  EXPECT_EQ(wait(k, q, 0), "D");
  // Releases (twice: tolerated) end nothing.
  arrive(q, "\x1b[100;1:3u\x1b[100;1:3u", 0);
  EXPECT_EQ(wait(k, q, 0), "(still waiting)");
  EXPECT_EQ(downs(k), "");
}

TEST(KittyKeys, KeysPressedDuringATimedWaitCountOnlyWhileHeld) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  // D tapped twice during the countdown: each tap ends a wait, neither is down.
  arrive(q, "\x1b[100u\x1b[100;1:3u", 500);
  arrive(q, "\x1b[100u\x1b[100;1:3u", 700);
  EXPECT_EQ(wait(k, q, 3000), "");
  EXPECT_EQ(wait(k, q, 3000), "");
  EXPECT_EQ(wait(k, q, 3000), "(still waiting)");
  // Pressed during it and still held: down, as on a console.
  arrive(q, "\x1b[115u", 900);
  EXPECT_EQ(wait(k, q, 3000), "S");
  // A poll after a long sleep: a stale tap is not down, a fresh one is.
  arrive(q, "\x1b[115;1:3u\x1b[122;5u\x1b[122;5:3u", 1000);
  k.poll(q, 3000);
  EXPECT_EQ(downs(k), "");
  arrive(q, "\x1b[122;5u\x1b[122;5:3u", 2990);
  k.poll(q, 3000);
  EXPECT_EQ(downs(k), "Z^");
}

TEST(KittyKeys, ASecondPressOfAKeyIsTheNextWaitsKey) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[100u\x1b[100;1:3u\x1b[100u\x1b[100;1:3u\x1b[115u", 0);
  EXPECT_EQ(wait(k, q, 0), "D");
  EXPECT_EQ(wait(k, q, 0), "DS");
  EXPECT_TRUE(q.empty());
}

TEST(KittyKeys, ControlCountsWhileHeldNotAsATap) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  // Ctrl pressed and let go, then Z: no Ctrl+Z.
  arrive(q, "\x1b[57442;5u\x1b[57442;5:3u\x1b[122u", 0);
  EXPECT_EQ(wait(k, q, 0), "Z");
  // Ctrl held, then Z: Ctrl+Z, also when the terminal sends no Ctrl event.
  arrive(q, "\x1b[122;1:3u\x1b[57442;5u\x1b[122;5u", 0);
  EXPECT_EQ(wait(k, q, 0), "Z^");
  arrive(q, "\x1b[122;5:3u\x1b[57442;5:3u\x1b[122;5u", 0);
  EXPECT_EQ(wait(k, q, 0), "Z^");
}

TEST(KittyKeys, FocusLossForgetsHeldKeys) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[119u", 0);
  EXPECT_EQ(wait(k, q, 0), "W");
  arrive(q, "\x1b[O", 0);  // the release went to another window
  k.poll(q, 0);
  EXPECT_EQ(downs(k), "");
}

// A page that comes back sends the keys the game missed, then its focus: a
// tap whose press and release both came is the player's, focus or not.
TEST(KittyKeys, ATapBeforeAFocusChangeStillCounts) {
  for (const char* focus : {"\x1b[I", "\x1b[O"}) {
    KeyState k;
    k.set_model(KeyModel::held);
    std::deque<TimedKey> q;
    arrive(q, std::string("\x1b[115u\x1b[115;1:3u") + focus, 0);
    EXPECT_EQ(wait(k, q, 0), "S") << focus;
    k.poll(q, 0);
    EXPECT_EQ(downs(k), "") << "once only";
  }
}

TEST(KittyKeys, PollsSampleTheHeldSet) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[119u", 0);
  k.poll(q, 0);
  EXPECT_TRUE(k.down('W'));
  k.poll(q, 0);
  EXPECT_TRUE(k.down('W'));  // held: no linger, no gap
  arrive(q, "\x1b[119;1:3u\x1b[119u\x1b[119;1:3u", 0);
  k.poll(q, 0);
  EXPECT_TRUE(k.down('W'));  // a tap between two polls still counts once
  k.poll(q, 0);
  EXPECT_FALSE(k.down('W'));
}

// A terminal that promised releases and stopped sending them: the second
// press of a key never released ends the held-key model for good, wherever
// the game reads it.
TEST(KittyKeys, ASecondPressWithNoReleaseBetweenEndsTheHeldKeys) {
  KeyState k;
  k.set_model(KeyModel::held);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[100u\x1b[100;1:3u", 0);
  EXPECT_EQ(wait(k, q, 0), "D");
  arrive(q, "\x1b[100u", 0);  // its release is never sent
  EXPECT_EQ(wait(k, q, 0), "D");
  EXPECT_EQ(k.model(), KeyModel::held);
  arrive(q, "\x1b[100u", 0);
  EXPECT_EQ(wait(k, q, 0), "D");  // one step, as on a terminal without releases
  EXPECT_EQ(k.model(), KeyModel::press_only);
  arrive(q, "\x1b[115u", 0);
  EXPECT_EQ(wait(k, q, 0), "S");  // D no longer counts as held
  // Late releases change nothing now; each press is one wait's key.
  arrive(q, "\x1b[100;1:3u\x1b[115;1:3u\x1b[100u\x1b[115u", 0);
  EXPECT_EQ(wait(k, q, 0), "D");
  EXPECT_EQ(wait(k, q, 0), "S");
  EXPECT_EQ(wait(k, q, 0), "(still waiting)");
}

TEST(KittyKeys, TheSecondPressEndsTheHeldKeysInAChordAPollOrABox) {
  // In a chord: the press of a key still held is the next wait's.
  {
    KeyState k;
    k.set_model(KeyModel::held);
    std::deque<TimedKey> q;
    arrive(q, "\x1b[100u", 0);
    EXPECT_EQ(wait(k, q, 0), "D");
    arrive(q, "\x1b[115u\x1b[100u\x1b[97u", 0);
    EXPECT_EQ(wait(k, q, 0), "DS");  // as reported: D was never released
    EXPECT_EQ(k.model(), KeyModel::held);
    EXPECT_EQ(wait(k, q, 0), "D");
    EXPECT_EQ(k.model(), KeyModel::press_only);
    EXPECT_EQ(wait(k, q, 0), "A");
  }
  // In level 8's polls: W down for two polls from the press that told.
  {
    KeyState k;
    k.set_model(KeyModel::held);
    std::deque<TimedKey> q;
    arrive(q, "\x1b[119u", 0);
    k.poll(q, 0);
    arrive(q, "\x1b[119u", 40);
    std::string ticks;
    for (std::int64_t now = 50; now <= 200; now += 50) {
      k.poll(q, now);
      ticks += k.down('W') ? '1' : '0';
    }
    EXPECT_EQ(ticks, "1100");
    EXPECT_EQ(k.model(), KeyModel::press_only);
  }
  // While a box is up.
  {
    KeyState k;
    k.set_model(KeyModel::held);
    std::deque<TimedKey> q;
    arrive(q, "\x1b[120u\x1b[120u", 0);
    EXPECT_FALSE(k.dismiss_box(q));
    EXPECT_EQ(k.model(), KeyModel::press_only);
  }
}

TEST(KittyKeys, RepeatsAndModifiersPressedTwiceKeepTheHeldKeys) {
  const char* const cases[] = {
      "\x1b[100u\x1b[100;1:2u\x1b[100;1:2u",           // D held: repeats
      "\x1b[57442;5u\x1b[57448;5u\x1b[57442;5u",       // left and right Ctrl
      "\x1b[100u\x1b[100;1:3u\x1b[100u\x1b[100;1:3u",  // D tapped twice
      "\x1b[100u\x1b[O\x1b[I\x1b[100u",                // its release went elsewhere
  };
  for (const char* bytes : cases) {
    KeyState k;
    k.set_model(KeyModel::held);
    std::deque<TimedKey> q;
    arrive(q, bytes, 0);
    while (wait(k, q, 0) != "(still waiting)") {
    }
    EXPECT_EQ(k.model(), KeyModel::held) << testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
}  // namespace mzq
