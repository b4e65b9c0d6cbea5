#include "console/session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "console/line_file.h"

namespace mzq {

// ---- the clock ----

int Session::begin_wait(std::int64_t timeout, std::int64_t until, std::int64_t real_now) {
  wait_from_ = now_;
  wait_real_ = real_now;
  wait_to_ = timeout < 0 ? -1 : now_ + timeout;
  if (until >= 0 && (wait_to_ < 0 || until < wait_to_)) wait_to_ = std::max(until, now_);
  if (wait_to_ < 0) return -1;
  double real = std::ceil(static_cast<double>(wait_to_ - now_) / speed_);
  return static_cast<int>(std::min(real, 1e9));
}

void Session::end_wait(std::int64_t real_now) {
  auto passed = static_cast<std::int64_t>(static_cast<double>(real_now - wait_real_) * speed_);
  now_ = wait_from_ + std::max<std::int64_t>(passed, 0);
  if (wait_to_ >= 0 && now_ > wait_to_) now_ = wait_to_;
}

// ---- recording ----

bool Recorder::open(const std::string& path, std::string_view game_version, std::string* error) {
  fd_ = create_file(path);
  if (fd_ < 0) {
    *error = "cannot write the recording " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string start = recording_start(game_version);
  if (!write_file(fd_, start)) {
    *error = "cannot write the recording " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

Recorder::~Recorder() {
  if (fd_ >= 0) close_file(fd_);
}

void Recorder::put(Entry e) {
  if (fd_ < 0 || finished_) return;
  e.at = now();
  std::string line = format_entry(e) + "\n";
  write_file(fd_, line);  // a full disk ends the recording, not the game
}

void Recorder::key(const KeyEvent& e) {
  if (!e.is_key() && e.kind != KeyEvent::glyph && e.kind != KeyEvent::focus_in &&
      e.kind != KeyEvent::focus_out)
    return;  // the terminal's replies to its own questions
  Entry entry;
  entry.ev = e;
  put(entry);
}

void Recorder::size(int cols, int rows) {
  Entry e;
  e.kind = Entry::size;
  e.cols = cols;
  e.rows = rows;
  put(e);
}

void Recorder::mode(bool kitty) {
  Entry e;
  e.kind = Entry::mode;
  e.kitty = kitty;
  put(e);
}

std::int64_t Recorder::clock_seconds(std::int64_t real) {
  Entry e;
  e.kind = Entry::clock;
  e.seconds = real;
  put(e);
  return real;
}

void Recorder::finish() {
  Entry e;
  e.kind = Entry::end;
  put(e);
  finished_ = true;
}

// ---- replay over the terminal ----

void TerminalReplay::skip() {
  while (next_ < rec_.entries.size() && rec_.entries[next_].kind != Entry::key) ++next_;
}

bool TerminalReplay::kitty() const {
  for (const Entry& e : rec_.entries) {
    if (e.kind == Entry::mode) return e.kitty;
  }
  return false;
}

std::int64_t TerminalReplay::clock_seconds(std::int64_t real) {
  while (clock_ < rec_.entries.size() && rec_.entries[clock_].kind != Entry::clock) ++clock_;
  if (clock_ == rec_.entries.size()) return real;  // past the recording's end
  return rec_.entries[clock_++].seconds;
}

std::int64_t TerminalReplay::next_at() const {
  return next_ < rec_.entries.size() ? rec_.entries[next_].at : -1;
}

bool TerminalReplay::take(KeyEvent* out, std::int64_t* at) {
  if (next_ >= rec_.entries.size() || rec_.entries[next_].at > now()) return false;
  *at = rec_.entries[next_].at;
  *out = rec_.entries[next_++].ev;
  skip();
  return true;
}

}  // namespace mzq
