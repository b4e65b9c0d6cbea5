/*
 * Keeps a session's virtual clock, writes a recording stamped with it, and plays one back. The
 * clock moves only through a begin_wait and end_wait pair, so what is recorded between two waits
 * carries the same time. A recording is started in a temporary file and renamed into place; its
 * descriptor then passes to the Recorder, which appends one line per entry. In a replay, keys are
 * held until the clock reaches them, while clock readings and update checks are handed out in
 * order as they are asked for.
 */
#include "console/session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/line_file.h"

namespace mzq {

namespace {
Session* g_session = nullptr;
}  // namespace

Session* current_session() { return g_session; }
void set_current_session(Session* session) { g_session = session; }

// ---- the clock ----

int Session::begin_wait(std::int64_t timeout, std::int64_t until, std::int64_t real_now) {
  wait_from_ = now_;
  wait_real_ = real_now;
  wait_to_ = timeout < 0 ? -1 : now_ + timeout;
  // A bound already past becomes now_, a wait of zero. With now_ 1000, timeout 500 and until 1200,
  // the wait ends at 1200, which at speed 2 is 100 real ms.
  if (until >= 0 && (wait_to_ < 0 || until < wait_to_)) wait_to_ = std::max(until, now_);
  if (wait_to_ < 0) return -1;
  // Rounded up: 1 ms of session time at speed 2 would otherwise be a real wait of 0, and the clock
  // might never get there.
  double real = std::ceil(static_cast<double>(wait_to_ - now_) / speed_);
  return static_cast<int>(std::min(real, 1e9));
}

void Session::end_wait(std::int64_t real_now) {
  auto passed = static_cast<std::int64_t>(static_cast<double>(real_now - wait_real_) * speed_);
  now_ = wait_from_ + std::max<std::int64_t>(passed, 0);
  // Oversleeping and the rounding up are not counted: the clock stops exactly at the end the wait
  // was given.
  if (wait_to_ >= 0 && now_ > wait_to_) now_ = wait_to_;
}

// ---- a file that replaces another whole ----

bool ReplacingFile::open(const std::string& path, std::string* why) {
  path_ = path;
  fd_ = create_beside(path, &tmp_, why);
  return fd_ >= 0;
}

bool ReplacingFile::commit(std::string* why) {
  if (fd_ < 0 || tmp_.empty()) {
    *why = "the file was not made";
    return false;
  }
  if (!move_into_place(tmp_, path_, why)) return false;
  // An empty tmp_ marks the file as committed: the destructor then leaves it alone and a second
  // commit fails. The descriptor stays open for release().
  tmp_.clear();
  return true;
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) close_file(fd_);
  if (!tmp_.empty()) remove_file(tmp_);
}

bool ReplacingFile::write(std::string_view data) { return fd_ >= 0 && write_file(fd_, data); }

int ReplacingFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// ---- recording ----

bool Recorder::open(const std::string& path, std::string_view game_version, std::string* error) {
  // Signals wait while the temporary file is there, so none is left behind.
  SignalsHeld held;
  // Declared after `held`, so destroyed before it: a failed start removes its temporary file while
  // signals are still blocked.
  ReplacingFile file;
  std::string why;
  bool ok = file.open(path, &why);
  if (ok && !file.write(recording_start(game_version))) {
    why = std::strerror(errno);
    ok = false;
  }
  if (!ok || !file.commit(&why)) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  }
  fd_ = file.release();
  return true;
}

Recorder::~Recorder() {
  if (fd_ >= 0) close_file(fd_);
}

void Recorder::put(Entry e) {
  if (fd_ < 0 || finished_) return;
  e.at = now();
  // A full disk ends the recording, not the game.
  if (!write_file(fd_, format_entry(e) + "\n")) finished_ = true;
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

void Recorder::update(const UpdateCheck& check) {
  Entry e;
  e.kind = Entry::update;
  e.check = check;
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
  // Set only after put(), which drops entries once it is true; a second finish() writes nothing.
  finished_ = true;
}

// ---- replay over the terminal ----

std::int64_t TerminalReplay::clock_seconds(std::int64_t real) {
  const Entry* e = clocks_.find(Entry::clock);
  if (e == nullptr) return real;  // past the recording's end
  std::int64_t seconds = e->seconds;
  clocks_.pop();
  return seconds;
}

std::int64_t TerminalReplay::next_at() const {
  const Entry* e = keys_.find(Entry::key);
  return e != nullptr ? e->at : -1;
}

bool TerminalReplay::take(KeyEvent* out, std::int64_t* at) {
  const Entry* e = keys_.find(Entry::key);
  // A key not yet due stays at the cursor for a later call.
  if (e == nullptr || e->at > now()) return false;
  *at = e->at;
  *out = e->ev;
  keys_.pop();
  return true;
}

UpdateCheck TerminalReplay::recorded_update(std::int64_t* at) {
  const Entry* e = updates_.find(Entry::update);
  if (e == nullptr) return Session::recorded_update(at);
  *at = e->at;
  UpdateCheck check = e->check;
  updates_.pop();
  return check;
}

}  // namespace mzq
