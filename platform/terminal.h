// The real terminal: raw mode, the alternate screen, colours, keys (legacy or
// the kitty keyboard protocol), and restoring everything on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/input.h"
#include "console/overlay.h"
#include "console/screen.h"
#include "console/screen_console.h"
#include "console/session.h"

namespace mzq {

class Terminal : public ScreenConsole {
 public:
  // Takes over the terminal on stdin/stdout; nullptr (and *error set) when
  // they are not a terminal. A smaller window than `min` gets a notice once
  // what the game shows does not fit. With a session, the terminal records
  // what it takes in, or replays the session's keys in place of the keyboard's.
  static std::unique_ptr<Terminal> open(std::string* error, Size min, Session* session = nullptr);
  // Gives the terminal back as it was; safe to call more than once.
  virtual void restore() = 0;
  // Text in the terminal's encoding (UTF-8, or GBK when the locale says so).
  virtual std::string to_locale(std::string_view utf8) const = 0;

 protected:
  using ScreenConsole::ScreenConsole;
};

// What the terminal and the Windows console do alike: the game draws on a
// screen model, which flush() brings to the screen, and its keys come
// through the shared input loop over the back end's wait. A session given
// to the console taps what the back end reads (a recording) or takes the
// place of the keyboard (a replay, where the keyboard only ends it); the
// back ends know nothing of it.
class ModelConsole : public Terminal, protected InputSource {
 public:
  std::int64_t now_ms() override { return clock_ms(); }
  std::int64_t clock_seconds() override;
  UpdateCheck check_update(const std::function<UpdateCheck()>& live) override;
  void open_page(const std::string& address, const std::function<void()>& live) override;
  TickOrder tick_order() const override;
  void tell(std::string_view event) override;

 protected:
  ModelConsole(Size min, Session* session)
      : Terminal(min.cols, min.rows), min_(min), input_(*this), session_(session) {}
  InputLoop& input() override { return input_; }
  void keys_taken() override { note_model(); }

  // ---- for the back end ----
  // Waits up to `real_ms` (-1: no limit) for input, handing each event read
  // to take().
  virtual void wait_input(int real_ms) = 0;
  // The machine's monotonic clock, ms.
  virtual std::int64_t real_ms() = 0;
  // Real ms until the back end needs a wait to end (a lone Escape that may
  // start a sequence); -1 when it needs none.
  virtual std::int64_t due_ms() { return -1; }
  // Says on the screen, outside the game's, that the replay is over.
  virtual void say_replay_over() {}
  // Draws `screen` as it is (no notice), and the size of the window.
  virtual void present(const Screen& screen, bool cursor) = 0;
  virtual Size window() const = 0;
  // After a wait of the box: true when the window changed and the box is to
  // be drawn again.
  virtual bool box_resized() { return false; }
  // Whether what the game shows fits the window; the size of the notice
  // that says it does not; taking in a new size the back end was told of;
  // how often to look at the size when it is never told (-1: it is told).
  virtual bool fits() const = 0;
  virtual Size notice_size() const = 0;
  virtual void take_size() {}
  virtual int size_poll_ms() const { return -1; }

  // Says plainly that the window is too small and waits until it is large
  // enough. Keys pressed meanwhile are not for the game (the player cannot
  // see it); Ctrl+C still ends it.
  void too_small();

  // The message box drawn over the game's screen, dismissed by a key as the
  // game's keys come (so a recording holds that key).
  void drawn_message_box(std::string_view text, std::string_view caption);
  bool has_session() const { return session_ != nullptr; }

  // An event the back end read in wait_input.
  void take(KeyEvent e);
  // The key mode the back end got (releases reported or not) and the size
  // it has: a recording notes them first, a replay plays in the recorded
  // mode instead.
  void begin(bool releases, Size size);
  // The terminal's size, at the start and on each change.
  void note_size(int cols, int rows);
  // While the notice says the window is too small the game is stopped: the
  // session's clock stands still, and what the notice throws away is not
  // recorded.
  void hold_session(bool held) { held_ = held; }
  bool replaying() const { return session_ != nullptr && session_->replays(); }
  // The game ended: a recording says so.
  void end_session();
  // After keys were taken: see that a recording's mode keeps up.
  void note_model();

  // Waits up to `timeout_ms` of the game's clock for input.
  void pump(std::int64_t timeout_ms) final;
  std::int64_t clock_ms() final { return session_ ? session_->now() : real_ms(); }

  Size min_;  // the smallest screen the game draws on
  InputLoop input_;

 private:
  void end_of_replay();
  void deliver(KeyEvent e);

  std::vector<KeyEvent> read_;  // in the wait going on
  Session* session_;
  bool tapping_ = false, replay_over_ = false, held_ = false;
  bool recorded_releases_ = false;
  int tapped_cols_ = 0, tapped_rows_ = 0;
};

}  // namespace mzq
