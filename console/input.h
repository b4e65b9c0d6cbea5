// The one input loop of every console (the terminals, a replay, a test's
// script): key events read ahead in a bounded queue, Ctrl+C ending the game,
// key waits, polls, sleeps, typed lines and message boxes as loops over a
// source's `pump`, and the key state answering key tests. Pure: the source
// brings the events and the clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "console/keystate.h"
#include "console/screen.h"

namespace mzq {

// What a source gives the loop: a terminal's keyboard, a recording (its own
// clock, keys at their recorded times) or a test's script.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Waits up to `timeout_ms` (-1: no limit, 0: not at all) for input and
  // hands every event that came to the loop's push().
  virtual void pump(std::int64_t timeout_ms) = 0;
  // The game's clock, monotonic ms.
  virtual std::int64_t clock_ms() = 0;
  // What the back end does between two pumps of a wait (a resize).
  virtual void between() {}
};

// A key that ends the game at once, as Ctrl+C ends a console program.
bool is_interrupt(const KeyEvent& e);

class InputLoop {
 public:
  explicit InputLoop(InputSource& source) : source_(source) {}

  // ---- from the back end ----
  // One event read at `at`. Ctrl+C interrupts. What finds no room_for()
  // in the queue is dropped (false).
  bool push(KeyEvent e, std::int64_t at);
  // Ends the game at the next check: with 130, or with `exit`; an interrupt
  // wins over any other end.
  void interrupt() { interrupted_ = true; }
  void stop(GameExit exit);
  void end_of_input() { eof_ = true; }
  bool at_end() const { return eof_; }
  // Throws the end, if one came.
  void check() const;

  // ---- the Console's operations (drawing first is the caller's) ----
  void wait_key();
  void poll_keys();
  bool key_down(int vk) const { return keys_.down(vk); }
  void sleep_ms(std::int64_t ms);
  // A typed line echoed on `model` in `color`, `draw` called whenever the
  // echo changed; nullopt at end of input. The held set is not trusted after.
  std::optional<std::string> read_line(Screen& model, int color, const std::function<void()>& draw);
  // A message box up (drawn by the caller) until Enter, Space or Escape
  // dismisses it; the key that closed it is no game key. `taken` runs each
  // time keys were taken, `waited` after each wait in place of the source's
  // between() (a box drawn again on a resize).
  void message_box(const std::function<void()>& taken, const std::function<void()>& waited);

  KeyState& keys() { return keys_; }
  std::deque<TimedKey>& queue() { return queue_; }

 private:
  void next(std::int64_t timeout_ms);  // a pump, the check and what comes between

  InputSource& source_;
  std::deque<TimedKey> queue_;
  KeyState keys_;
  bool interrupted_ = false, eof_ = false;
  std::optional<GameExit> stop_;
};

}  // namespace mzq
