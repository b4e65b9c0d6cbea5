// A session recorded or replayed over the real terminal. The terminal keeps
// its time by the session's clock, tells it the input it takes, and in a
// replay takes its keys from it instead of the keyboard.
#pragma once

#include <cstdint>
#include <string>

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
  virtual void mode(bool /*kitty*/) {}
  // The wall clock's seconds as the game reads them: `real` from the machine.
  virtual std::int64_t clock_seconds(std::int64_t real) { return real; }
  // The update check's outcome, as the game read it.
  virtual void update(const UpdateCheck& /*check*/) {}
  // The game ended.
  virtual void finish() {}

  // ---- replays ----
  virtual bool replays() const { return false; }
  // The key mode of the recording.
  virtual bool kitty() const { return false; }
  // When the next recorded key event is due; -1 when none is left.
  virtual std::int64_t next_at() const { return -1; }
  // The next recorded key event and its time, once it is due.
  virtual bool take(KeyEvent* /*out*/, std::int64_t* /*at*/) { return false; }
  // The next recorded update check and its time; a failed one at -1 when
  // the recording holds no more (one made before they were recorded).
  virtual UpdateCheck recorded_update(std::int64_t* at) {
    *at = -1;
    return {};
  }

 protected:
  explicit Session(double speed = 1) : speed_(speed) {}

 private:
  double speed_;
  std::int64_t now_ = 0;
  std::int64_t wait_from_ = 0, wait_real_ = 0, wait_to_ = -1;
};

// A file written to replace another whole: what is at the path must be a
// regular file or nothing (no link is followed, no device or pipe written
// into); the new one is made beside it and renamed over it on commit(),
// its permission bits the old one's. One never committed is removed.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False and *why (what is wrong with the path) when it cannot be made.
  bool open(const std::string& path, std::string* why);
  bool write(std::string_view data);
  bool commit(std::string* why);
  // The temporary name until it is committed ("" after), for a way out
  // that must remove it.
  const std::string& temporary() const { return tmp_; }
  // Gives up the descriptor to the caller (once committed, to go on writing).
  int release();

 private:
  std::string path_, tmp_;
  int fd_ = -1;
};

// The session of the terminal the game runs on (none: null). The update
// check, which the terminal knows nothing of, goes through it.
Session* current_session();
void set_current_session(Session* session);

// Writes a recording, a line at a time, each line written out at once so a
// run that crashes or is killed leaves every line before.
class Recorder : public Session {
 public:
  // Starts the recording at `path`: a new regular file there, or one that
  // replaces a regular file whole; never through a link, never into a
  // device or a pipe. False and *error set when it cannot.
  bool open(const std::string& path, std::string_view game_version, std::string* error);
  ~Recorder() override;

  void key(const KeyEvent& e) override;
  void size(int cols, int rows) override;
  void mode(bool kitty) override;
  std::int64_t clock_seconds(std::int64_t real) override;
  void update(const UpdateCheck& check) override;
  void finish() override;

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

 private:
  void put(Entry e);
  int fd_ = -1;
  bool finished_ = false;
};

// Plays a checked recording back over the terminal at its timing, scaled by
// `speed`.
class TerminalReplay : public Session {
 public:
  TerminalReplay(const RecordingSource& source, const RecordingInfo& info, double speed)
      : Session(speed),
        kitty_(info.kitty),
        keys_(source, info),
        clocks_(source, info),
        updates_(source, info) {}

  bool replays() const override { return true; }
  bool kitty() const override { return kitty_; }
  std::int64_t clock_seconds(std::int64_t real) override;
  std::int64_t next_at() const override;
  bool take(KeyEvent* out, std::int64_t* at) override;
  UpdateCheck recorded_update(std::int64_t* at) override;

 private:
  bool kitty_;
  // Each kind of entry is taken in its own order: keys by their times,
  // clock readings and update checks as the game asks for them.
  mutable RecordingCursor keys_;
  RecordingCursor clocks_, updates_;
};

}  // namespace mzq
