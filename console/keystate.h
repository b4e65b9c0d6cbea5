// Which keys count as down, from the key events a terminal sends: one event
// per key wait on a legacy terminal (with a linger for polls), the real held
// set with the kitty keyboard protocol. Pure: time comes in as arguments.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "console/keys.h"

namespace mzq {

struct TimedKey {
  KeyEvent ev;
  std::int64_t at;  // when it was read, monotonic ms
};

class KeyState {
 public:
  // Legacy terminals send presses and auto-repeats, never releases; see
  // keystate.cpp for how long a polled key stays down.
  static constexpr std::int64_t kLingerMs = 100;

  void set_kitty(bool kitty) { kitty_ = kitty; }
  bool kitty() const { return kitty_; }

  // A key wait, in two calls. begin_wait() starts it; wait() takes events
  // from the front of `queue` and is true once one of them ended the wait
  // (false: the queue ran dry first; read more input and call again).
  void begin_wait();
  bool wait(std::deque<TimedKey>& queue);
  // Kitty mode, once the wait is over and the input already there is read:
  // keys pressed together count together, up to a second press of a key this
  // wait has seen (that one is the next step's).
  void take_chord(std::deque<TimedKey>& queue);

  // A poll: takes every queued event.
  void poll(std::deque<TimedKey>& queue);

  bool down(int vk, std::int64_t now) const;

  // One event seen outside a wait or poll (a release while a box is up).
  void apply(const KeyEvent& e);
  // Forgets what the last wait or poll saw (the key that closed a box or
  // ended a typed line is no game key); `held` too when the held set can no
  // longer be trusted.
  void forget(bool held);

 private:
  bool kitty_ = false;
  // Legacy: the keys of the one event of the last wait, or of a poll's batch
  // and its last event.
  std::vector<int> record_, batch_, last_keys_;
  std::int64_t last_at_ = 0;
  bool polled_ = false;
  // Kitty: keys held now, and keys pressed since the last wait or poll.
  std::set<int> held_, tapped_;
};

// An event that ends a key wait: a key press (or auto-repeat) other than a
// lone modifier, or a typed glyph.
bool ends_wait(const KeyEvent& e);

}  // namespace mzq
