// The recording's file, over each platform's file calls.
#include "platform/recorder.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/files.h"

namespace mzq {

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
  ReplacingFile file;
  std::string why;
  bool ok = file.open(path, &why);
  const std::string start = recording_start(game_version, lang_);
  if (ok && !file.write(start)) {
    why = std::strerror(errno);
    ok = false;
  }
  if (!ok || !file.commit(&why)) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  }
  fd_ = file.release();
  bytes_ = start.size();
  return true;
}

Recorder::~Recorder() {
  if (fd_ >= 0) close_file(fd_);
}

void Recorder::put(Entry e) {
  if (fd_ < 0 || finished_) return;
  e.at = now();
  const std::string line = format_entry(e) + "\n";
  // The cut's room is kept, so the file never passes its cap; and until the
  // game's first clock reading, room for one. Keys typed ahead of the hub's
  // first reading are recorded before it, and a replay that takes them
  // needs a reading: a cut before the first comes after the clock's reading
  // at the cut, which the replay's hub then seeds with.
  const bool reading = e.kind == Entry::clock;
  const std::size_t kept = kCutEntryBytes + (read_ || reading ? 0 : kClockEntryBytes);
  if (bytes_ + line.size() + kept > max_bytes_) {
    if (!read_) {
      Entry clock;
      clock.kind = Entry::clock;
      clock.at = e.at;
      clock.seconds = static_cast<std::int64_t>(std::time(nullptr));
      write_line(format_entry(clock) + "\n");
    }
    write_line(cut_entry(e.at) + "\n");
    finished_ = true;
    return;
  }
  if (!write_line(line)) finished_ = true;  // a full disk ends the recording, not the game
  read_ = read_ || reading;
}

bool Recorder::write_line(const std::string& line) {
  bytes_ += line.size();
  return write_file(fd_, line);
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

void Recorder::mode(KeyModel model) {
  Entry e;
  e.kind = Entry::mode;
  e.model = model;
  put(e);
}

// The outcome is noted at the time it is read.
UpdateCheck Recorder::check_update(Console& /*con*/, const std::function<UpdateCheck()>& live) {
  Entry e;
  e.kind = Entry::update;
  e.check = live();
  put(e);
  return e.check;
}

std::int64_t Recorder::clock_seconds(std::int64_t real) {
  Entry e;
  e.kind = Entry::clock;
  if (clock_ == real) {
    if (repeats_at_ != now()) repeats_at_ = now(), repeats_ = 0;
    ++repeats_;
    return real;
  }
  // A replay takes a reading once its time has come: those left out at this
  // same ms are written, or the first of them would take this new one.
  if (repeats_at_ == now()) {
    e.seconds = *clock_;
    for (; repeats_ > 0; --repeats_) put(e);
  }
  repeats_ = 0;
  e.seconds = real;
  clock_ = real;
  put(e);
  return real;
}

void Recorder::event(std::string_view text) {
  Entry e;
  e.kind = Entry::event;
  e.text = std::string(text);
  put(e);
}

void Recorder::finish() {
  Entry e;
  e.kind = Entry::end;
  put(e);
  finished_ = true;
}

}  // namespace mzq
