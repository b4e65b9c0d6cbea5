// The recording's file, over each platform's file calls.
#include "platform/recorder.h"

#include <cerrno>
#include <cstring>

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

}  // namespace mzq
