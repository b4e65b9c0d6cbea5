// Which keys count as down, from the key events a terminal sends: one event
// per key wait on a legacy terminal, each polled event down for two polls,
// the real held set with the kitty keyboard protocol (until a terminal shows
// that its releases are not coming); an event that waited long in the input
// counts for no key test. Pure: every clock reading comes in as an argument,
// so the same events and readings give the same answers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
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
  // How long a key event stays fresh, and how many polls see one event of a
  // legacy terminal; the reasons are in keystate.cpp.
  static constexpr std::int64_t kFreshMs = 100;
  static constexpr int kPollsDown = 2;

  // The held-key model (the terminal reports releases) or the press-only
  // one. A key pressed again with no release between turns the held-key
  // model into the press-only one for good; model() then says so.
  void set_model(KeyModel model) { model_ = model; }
  KeyModel model() const { return model_; }

  // A key wait, in two calls. begin_wait() starts it; wait() takes events
  // from the front of `queue` and is true once one of them ended the wait
  // (false: the queue ran dry first; read more input and call again). `now`
  // is the clock when it is called.
  void begin_wait();
  bool wait(std::deque<TimedKey>& queue, std::int64_t now);
  // Kitty mode, once the wait is over and the input already there is read:
  // keys pressed together count together, up to a second press of a key this
  // wait has seen (that one is the next step's).
  void take_chord(std::deque<TimedKey>& queue, std::int64_t now);

  // A poll: takes the queued events a key test can see (legacy: stale
  // presses stay for the next wait, which they still end).
  void poll(std::deque<TimedKey>& queue, std::int64_t now);

  bool down(int vk) const;

  // One event seen outside a wait or poll (a release while a box is up).
  void apply(const KeyEvent& e) { apply(e, true); }
  // While a message box is up: takes events from the front of `queue`, their
  // keys kept track of, and is true once one dismissed the box (Enter, Space
  // or Escape pressed); false: the queue ran dry first.
  bool dismiss_box(std::deque<TimedKey>& queue);
  // Forgets what the last wait or poll saw (the key that closed a box or
  // ended a typed line is no game key); `held` too when the held set can no
  // longer be trusted.
  void forget(bool held);

  // Whether an event read at `at` may still be held at `now`.
  static bool fresh(std::int64_t at, std::int64_t now) { return now - at < kFreshMs; }

 private:
  // The keys of one legacy event (the key and its modifiers) and when it came.
  struct Stroke {
    std::vector<int> keys;
    std::int64_t at;
  };
  // The legacy rules, for a wait that took `s` and for a poll that took
  // `strokes` (oldest first).
  void wait_stroke(const Stroke& s, std::int64_t now);
  void poll_strokes(const std::vector<Stroke>& strokes, std::int64_t now);
  void apply(const KeyEvent& e, bool fresh_press);
  bool releases_lost(const KeyEvent& e) const;
  void drop_held_model();

  KeyModel model_ = KeyModel::press_only;
  bool holds() const { return model_ == KeyModel::held; }
  // Legacy: the keys down, each with the polls that still see it and the
  // time from which no poll does.
  struct Down {
    int polls;
    std::int64_t until;
  };
  std::map<int, Down> down_;
  // Kitty: keys held now; keys pressed (fresh) since the last wait or poll;
  // keys pressed during this wait.
  std::set<int> held_, tapped_, seen_;
};

// What is typed ahead of the game is bounded: beyond kTypedAhead events in
// the queue, presses, repeats and glyphs are dropped; releases and focus
// changes go in up to four times that, so that no key stays held.
constexpr std::size_t kTypedAhead = 1024;
bool room_for(const std::deque<TimedKey>& queue, const KeyEvent& e);

// An event that ends a key wait: a key press (or auto-repeat) other than a
// lone modifier, or a typed glyph.
bool ends_wait(const KeyEvent& e);

}  // namespace mzq
