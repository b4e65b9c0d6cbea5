// A session written to a file as it goes, and the file that replaces another
// whole which a recording and a cast are written to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/session.h"

namespace mzq {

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

// Writes a recording, a line at a time, each line written out at once so a
// run that crashes or is killed leaves every line before. The file grows to
// `max_bytes` at most: an entry that would pass it is written as the cut,
// the last line (after a clock reading when there was none yet), and
// nothing more is recorded.
class Recorder : public Session {
 public:
  explicit Recorder(std::uint64_t max_bytes = UINT64_MAX,
                    std::string lang = std::string(kDefaultLang))
      : max_bytes_(max_bytes), lang_(std::move(lang)) {}

  // Starts the recording at `path`: a new regular file there, or one that
  // replaces a regular file whole; never through a link, never into a
  // device or a pipe. False and *error set when it cannot.
  bool open(const std::string& path, std::string_view game_version, std::string* error);
  ~Recorder() override;

  void key(const KeyEvent& e) override;
  void size(int cols, int rows) override;
  void mode(KeyModel model) override;
  std::int64_t clock_seconds(std::int64_t real) override;
  UpdateCheck check_update(Console& con, const std::function<UpdateCheck()>& live) override;
  void event(std::string_view text) override;
  void finish() override;

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

 private:
  void put(Entry e);
  bool write_line(const std::string& line);
  std::uint64_t max_bytes_, bytes_ = 0;
  std::string lang_;
  int fd_ = -1;
  bool finished_ = false;
  bool read_ = false;  // a clock reading is written
  // The last clock reading written, and how many equal ones were left out
  // at the session's present ms.
  std::optional<std::int64_t> clock_;
  std::int64_t repeats_at_ = -1;
  int repeats_ = 0;
};

}  // namespace mzq
