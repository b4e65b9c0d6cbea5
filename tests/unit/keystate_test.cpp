// Tests of the key state behind GetAsyncKeyState on a real terminal: one
// event per wait and the poll linger on legacy terminals; held keys, chords
// and taps with the kitty protocol.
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

std::string downs(const KeyState& k, std::int64_t now) {
  std::string s;
  for (int vk = '0'; vk <= 'Z'; ++vk) {
    if (k.down(vk, now)) s += static_cast<char>(vk);
  }
  if (k.down(VK_CONTROL, now)) s += '^';
  return s;
}

// A whole key wait: begin, take events (the queue must end it), chord.
std::string wait(KeyState& k, std::deque<TimedKey>& queue, std::int64_t now) {
  k.begin_wait();
  if (!k.wait(queue)) return "(still waiting)";
  k.take_chord(queue);
  return downs(k, now);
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
  EXPECT_EQ(downs(k, 60'000), "7");
}

TEST(LegacyKeys, PollsSeeEveryKeyOfTheirBatchThenLinger) {
  KeyState k;
  std::deque<TimedKey> q;
  arrive(q,
         "\x1a"
         "a",
         1000);  // Ctrl+Z and A between two polls
  k.poll(q);
  EXPECT_EQ(downs(k, 1010), "AZ^");
  k.poll(q);  // nothing new: the last event lingers, then is gone
  EXPECT_EQ(downs(k, 1000 + KeyState::kLingerMs - 1), "A");
  EXPECT_EQ(downs(k, 1000 + KeyState::kLingerMs), "");
}

TEST(LegacyKeys, HeldKeyStaysDownThroughAutoRepeat) {
  // W pressed at 0, auto-repeat from 500 ms every 33 ms until 1500; polled
  // every 50 ms like level 8's ticks.
  KeyState k;
  std::deque<TimedKey> q;
  std::vector<std::int64_t> events = {0};
  for (std::int64_t t = 500; t <= 1500; t += 33) events.push_back(t);
  std::string ticks;
  std::size_t next = 0;
  for (std::int64_t now = 10; now < 2000; now += 50) {
    while (next < events.size() && events[next] <= now) arrive(q, "w", events[next++]);
    k.poll(q);
    ticks += k.down('W', now) ? '1' : '0';
  }
  // The tap-like start lasts two ticks; the first delay is not bridged; the
  // repeats hold W down without a gap, and it lets go within the linger.
  EXPECT_EQ(ticks, "1100000000111111111111111111111100000000");
}

TEST(LegacyKeys, ForgetDropsTheRecord) {
  KeyState k;
  std::deque<TimedKey> q;
  arrive(q, "\r", 0);
  wait(k, q, 0);
  k.forget(false);
  EXPECT_FALSE(k.down(VK_RETURN, 0));
}

TEST(KittyKeys, ChordsTapsAndHeldKeys) {
  KeyState k;
  k.set_kitty(true);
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
  EXPECT_EQ(downs(k, 0), "");
}

TEST(KittyKeys, ASecondPressOfAKeyIsTheNextWaitsKey) {
  KeyState k;
  k.set_kitty(true);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[100u\x1b[100;1:3u\x1b[100u\x1b[100;1:3u\x1b[115u", 0);
  EXPECT_EQ(wait(k, q, 0), "D");
  EXPECT_EQ(wait(k, q, 0), "DS");
  EXPECT_TRUE(q.empty());
}

TEST(KittyKeys, ControlCountsWhileHeldNotAsATap) {
  KeyState k;
  k.set_kitty(true);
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
  k.set_kitty(true);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[119u", 0);
  EXPECT_EQ(wait(k, q, 0), "W");
  arrive(q, "\x1b[O", 0);  // the release went to another window
  k.poll(q);
  EXPECT_EQ(downs(k, 0), "");
}

TEST(KittyKeys, PollsSampleTheHeldSet) {
  KeyState k;
  k.set_kitty(true);
  std::deque<TimedKey> q;
  arrive(q, "\x1b[119u", 0);
  k.poll(q);
  EXPECT_TRUE(k.down('W', 0));
  k.poll(q);
  EXPECT_TRUE(k.down('W', 10'000));  // held: no linger, no gap
  arrive(q, "\x1b[119;1:3u\x1b[119u\x1b[119;1:3u", 0);
  k.poll(q);
  EXPECT_TRUE(k.down('W', 0));  // a tap between two polls still counts once
  k.poll(q);
  EXPECT_FALSE(k.down('W', 0));
}

}  // namespace
}  // namespace mzq
