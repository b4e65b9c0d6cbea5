// A recording played back with no terminal: the recording is the input
// loop's source, with a clock of its own that passes only in waits and
// sleeps, so keys, typed lines and boxes follow the terminal's own rules; what
// the game draws lands on a screen model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/cast.h"
#include "console/console.h"
#include "console/input.h"
#include "console/overlay.h"
#include "console/recording.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/screen_console.h"
#include "console/session.h"

namespace mzq {

// The game waits for input and the recording has none left: a clean end.
struct ReplayEnd {};

// The recording does not fit the game: `what` says where.
struct ReplayMisfit {
  std::string what;
};

class ReplayConsole : public ScreenConsole, private InputSource {
 public:
  // Plays the checked recording `info` of `source`. `min` as for the
  // terminal: the game draws on a screen at least this big.
  ReplayConsole(const RecordingSource& source, const RecordingInfo& info, Size min);

  const Screen& screen() const { return screen_; }
  // What the terminal would show: the screen, and a message box over it while
  // one is up.
  Screen shown() const;
  // The shown screen as text, colours marked as {N} where they change.
  std::string colored_text() const;
  // The recorded terminal's size, as it is now.
  Size terminal() const { return term_; }

  // From now on, what the terminal would have received goes to `cast` as
  // well, at the recorded times: each frame as the terminal sends it (the
  // notice when the window was too small), each change of size (up to the
  // most the game uses, kMaxSize).
  void cast_to(CastWriter* cast) { cast_ = cast; }
  // Sends the frame that brings the cast's terminal to what is shown now.
  void present();

  void flush() override { present(); }
  // Once the recording is over, the time it ended at: what the game tells
  // on its way out (a level left, its end) is told then, as it was.
  std::int64_t now_ms() override {
    return over_ && info_.ended ? std::max(now_, info_.end_at) : now_;
  }
  std::int64_t clock_seconds() override;
  void message_box(std::string_view text, std::string_view caption) override;
  UpdateCheck check_update(const std::function<UpdateCheck()>& live) override;
  void open_page(const std::string& address, const std::function<void()>& live) override;
  TickOrder tick_order() const override { return tick_order_of(info_); }

  // The address the download page would have been opened at; "" when the
  // game did not open it.
  const std::string& page() const { return page_; }

  // The events the game told, each "<ms> <event>" as the live game writes
  // it to browser.events. A recording of a game that was killed ends with
  // none on the way out: the replay leaves those out too.
  void tell(std::string_view event) override;
  const std::vector<std::string>& events() const { return events_; }

 private:
  InputLoop& input() override { return input_; }
  // The source: a wait with no limit moves the clock on to the next entry,
  // a timed one up to its end or the next entry due before it.
  void pump(std::int64_t timeout_ms) override;
  std::int64_t clock_ms() override { return now_; }
  void feed(bool one_key = false);  // takes in what is due by now (up to a key)
  bool keys_left() const;
  std::string where() const;

  RecordingInfo info_;
  Size min_;
  // Entries in time order; clock readings and update checks as asked for.
  RecordingCursor next_, updates_;
  ClockReadings clocks_;
  std::int64_t now_ = 0, seconds_ = 0;
  InputLoop input_{*this};
  bool keyed_ = false;  // a key was read: the start, with its mode, is over
  Size term_{80, 24};   // the recorded terminal's size
  bool box_up_ = false;
  std::string box_text_, box_caption_;
  std::string page_;
  std::vector<std::string> events_;
  bool over_ = false;  // the recording holds no more keys for the game
  CastWriter* cast_ = nullptr;
  Renderer renderer_{80, 24};
};

}  // namespace mzq
