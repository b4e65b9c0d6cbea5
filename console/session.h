// A session recorded or replayed over the real terminal. The terminal keeps
// its time by the session's clock, tells it the input it takes, and in a
// replay takes its keys from it instead of the keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/console.h"
#include "console/keys.h"
#include "console/recording.h"

namespace mzq {

class Session {
 public:
  virtual ~Session() = default;

  // The clock, in ms since the start. It runs only while the terminal waits
  // for input or sleeps, never while the game computes: a headless replay,
  // whose time passes only in waits, then sees every poll and every key at
  // the time the recording saw them, and plays level 8 tick for tick.
  std::int64_t now() const { return now_; }
  // Around one wait of up to `timeout` ms of session time (-1: no limit)
  // that ends no later than `until` (-1: no bound): the real ms to wait
  // (-1: no limit), then the clock moved on by the real time that passed.
  int begin_wait(std::int64_t timeout, std::int64_t until, std::int64_t real_now);
  void end_wait(std::int64_t real_now);

  // What the terminal took.
  virtual void key(const KeyEvent& /*e*/) {}
  virtual void size(int /*cols*/, int /*rows*/) {}
  virtual void mode(KeyModel /*model*/) {}
  // The wall clock's seconds as the game reads them: `real` from the machine.
  virtual std::int64_t clock_seconds(std::int64_t real) { return real; }
  // The update check on `con`: `live` does the real one.
  virtual UpdateCheck check_update(Console& /*con*/, const std::function<UpdateCheck()>& live) {
    return live();
  }
  // An event the game told (a replay tells its own, by playing).
  virtual void event(std::string_view /*text*/) {}
  // The game ended.
  virtual void finish() {}

  // ---- replays ----
  virtual bool replays() const { return false; }
  // The key mode of the recording.
  virtual KeyModel key_model() const { return KeyModel::press_only; }
  // When the next recorded key event is due; -1 when none is left.
  virtual std::int64_t next_at() const { return -1; }
  // The next recorded key event and its time, once it is due.
  virtual bool take(KeyEvent* /*out*/, std::int64_t* /*at*/) { return false; }
  // The order of level 8's tick the recording was made with.
  virtual TickOrder tick_order() const { return TickOrder::frame_after_sample; }

 protected:
  explicit Session(double speed = 1) : speed_(speed) {}

 private:
  double speed_;
  std::int64_t now_ = 0;
  std::int64_t wait_from_ = 0, wait_real_ = 0, wait_to_ = -1;
};

// Recordings of format 1 were made when level 8's frame went out a tick after
// the sample it shows.
inline TickOrder tick_order_of(const RecordingInfo& info) {
  return info.version == 1 ? TickOrder::frame_a_tick_late : TickOrder::frame_after_sample;
}

// Plays a checked recording back over the terminal at its timing, scaled by
// `speed`.
class TerminalReplay : public Session {
 public:
  TerminalReplay(const RecordingSource& source, const RecordingInfo& info, double speed)
      : Session(speed),
        model_(info.model),
        order_(tick_order_of(info)),
        keys_(source, info),
        clocks_(source, info),
        updates_(source, info) {}

  bool replays() const override { return true; }
  KeyModel key_model() const override { return model_; }
  std::int64_t clock_seconds(std::int64_t real) override;
  std::int64_t next_at() const override;
  bool take(KeyEvent* out, std::int64_t* at) override;
  // The recorded outcome at its time, keys taken meanwhile as the fetch took
  // them; a recording that holds none replays a failed check.
  UpdateCheck check_update(Console& con, const std::function<UpdateCheck()>& live) override;
  TickOrder tick_order() const override { return order_; }

 private:
  KeyModel model_;
  TickOrder order_;
  // Each kind of entry is taken in its own order: keys by their times,
  // clock readings and update checks as the game asks for them.
  mutable RecordingCursor keys_;
  ClockReadings clocks_;
  RecordingCursor updates_;
};

}  // namespace mzq
