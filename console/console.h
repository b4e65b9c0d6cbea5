// The console every screen runs on: a small interface with the real back ends
// (platform/), the scripted one for tests and the replay behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mzq {

// Thrown to end the game; the entry point restores the terminal, prints
// `message` (if any) on the normal screen and returns `status` (1 for a bad
// save code, 0 at end of input, 130 for Ctrl+C).
struct GameExit {
  int status;
  std::string message;
};

// What the update check came to: the update file's first line, or that
// there was no file to read (the fetch failed) or no answer in time.
struct UpdateCheck {
  enum Outcome { read, failed, timed_out } outcome = failed;
  std::string line;  // read: the file's first line, its line end dropped
};

// The order of level 8's tick: sleep, sample, draw (each frame right after
// the sample it shows), or sample, sleep, draw (the frame a tick late), as the
// game once played it and its recordings of that time replay.
enum class TickOrder { frame_after_sample, frame_a_tick_late };

class Console {
 public:
  virtual ~Console() = default;

  // Output. Text is UTF-8; colours are console attributes 0..15.
  virtual void set_color(int attr) = 0;
  virtual void write(std::string_view text) = 0;
  virtual void clear() = 0;
  virtual void show_cursor(bool visible) = 0;
  virtual void flush() = 0;

  // Keys. wait_key blocks for one key press (throws GameExit{0} at end of
  // input); poll_keys takes whatever input is already there, never blocking;
  // key_down answers for the keys of the last event (or the held set).
  virtual void wait_key() = 0;
  virtual void poll_keys() = 0;
  virtual bool key_down(int vk) = 0;

  // Time, monotonic, in milliseconds.
  virtual void sleep_ms(std::int64_t ms) = 0;
  virtual std::int64_t now_ms() = 0;
  // The wall clock, in seconds since 1970 (random numbers are seeded with it).
  virtual std::int64_t clock_seconds();

  // A modal box with one OK button; returns when dismissed.
  virtual void message_box(std::string_view text, std::string_view caption) = 0;

  // What the game takes from the network, and the one program it starts for
  // the player, go through the console: a recording keeps the update check's
  // outcome, and a replay gives that back and runs nothing. `live` does the
  // real thing.
  virtual UpdateCheck check_update(const std::function<UpdateCheck()>& live);
  // Opening the download page at `address`: a replay only takes note of it.
  virtual void open_page(const std::string& address, const std::function<void()>& live);
  // The tick order this console plays level 8 in: a replay says which one
  // its recording was made with.
  virtual TickOrder tick_order() const { return TickOrder::frame_after_sample; }
  // What happens in the game, as one line (state/events.h), at now_ms(): a
  // recording keeps it, behind the web server it goes to browser.events, a
  // headless replay collects it.
  virtual void tell(std::string_view /*event*/) {}

  // Typed input with the semantics of a C++ input stream: whitespace-separated
  // tokens, the rest of a line kept for the next read.
  std::string read_token();       // "" at end of input
  std::optional<int> read_int();  // nullopt when no number is there
  void discard_line();            // drops input up to and including '\n'

 protected:
  // One typed line, without its end; nullopt at end of input.
  virtual std::optional<std::string> read_line() = 0;

 private:
  bool fill();  // appends a typed line to pending_; false at end of input
  void skip_space();
  std::string pending_;
  bool eof_ = false;
};

// The console every operation without a handle uses.
Console& current();
void set_current(Console* console);

}  // namespace mzq
