// Recorded sessions: everything the game takes from outside (the terminal's
// size and key mode, key events, clock readings, the update check's outcome)
// and the events it told, one text line each, with its time in milliseconds since the start. The
// README describes the format. A recording is read as a stream, a line at a
// time, so its length costs time and never memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/console.h"
#include "console/keys.h"

namespace mzq {

// The first line of every recording; the number counts changes of the format.
// Format 2 draws each level-8 frame right after its sample, format 1 a tick
// later (its replays ride so). Format 3 leaves out a clock reading equal to
// the one before, may name the game's language, and may end in a cut (the
// game stopped recording at its size cap). Format 4 adds what the game told
// happened (its events), which a replay passes over: it tells them again by
// playing. All four are read.
constexpr std::string_view kRecordingHeader = "mzq recording 4";
constexpr int kRecordingFormat = 4;
constexpr int kOldestRecordingFormat = 1;
// The language of a recording that names none.
constexpr std::string_view kDefaultLang = "zh-CN";
// The longest line a recording may hold, without its line end: far more than
// any entry needs, so a file that is no recording cannot make a reader grow.
constexpr std::size_t kMaxRecordingLine = 4096;

struct Entry {
  enum Kind { key, size, mode, clock, update, end, event } kind = key;
  std::int64_t at = 0;                    // ms since the start
  KeyEvent ev;                            // key
  int cols = 0, rows = 0;                 // size
  KeyModel model = KeyModel::press_only;  // mode
  std::int64_t seconds = 0;               // clock: the wall clock's seconds
  UpdateCheck check;                      // update
  std::string text;                       // event: its name and fields
  int line = 0;                           // where it stood in the file (1-based), when read
};

struct RecordingError {
  int line;
  std::string what;
  bool version = false;  // another version: the file is sound, it just is not for this game
};

// Where a recording is read from: each call opens a reader of its own at the
// start (a replay reads a few passes at once, each at its own place).
using RecordingSource = std::function<std::unique_ptr<std::streambuf>()>;
RecordingSource text_source(std::string text);
// Null from the call when the file cannot be opened.
RecordingSource file_source(std::string path);

// Reads a recording's lines in order, up to `limit` bytes of it.
class RecordingReader {
 public:
  explicit RecordingReader(std::unique_ptr<std::streambuf> in, std::uint64_t limit = UINT64_MAX);
  // Reads the first two lines; false (and error() set) when they are wrong.
  bool start();
  // The next entry; false at the end of the file or at a wrong line, which
  // error() then tells.
  bool next(Entry* e);

  int version() const { return version_; }           // of the format, from the first line
  const std::string& game() const { return game_; }  // the version of the game that made it
  const std::optional<RecordingError>& error() const { return error_; }
  int lines() const { return line_; }             // whole lines read
  std::uint64_t bytes() const { return bytes_; }  // the bytes of those lines
  // The number of the last line when it had no line end (the game was
  // killed while writing it): that line is left out; 0 when there was none.
  int cut() const { return cut_; }
  // The game's language, as the recording names it.
  const std::string& lang() const { return lang_; }
  // The line of the entry that says the game stopped recording at its size
  // cap; 0 when there was none (yet).
  int capped() const { return capped_; }

 private:
  bool read_line(std::string_view* line);
  bool fail(int line, std::string what, bool version = false);

  std::unique_ptr<std::streambuf> in_;
  std::uint64_t limit_, pulled_ = 0, bytes_ = 0;
  std::vector<char> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  int line_ = 0, cut_ = 0, version_ = 0;
  std::string game_, lang_{kDefaultLang};
  std::optional<RecordingError> error_;
  bool have_size_ = false, have_mode_ = false, ended_ = false, entered_ = false;
  std::int64_t last_ = 0;
  int capped_ = 0;
};

// What a first pass over a whole recording found; the passes that replay it
// read no further than `bytes`.
struct RecordingInfo {
  int version = 0;
  std::string game;
  int lines = 0;
  std::uint64_t bytes = 0;
  int cut = 0;     // as RecordingReader::cut
  int capped = 0;  // as RecordingReader::capped
  std::string lang{kDefaultLang};
  std::int64_t entries = 0;    // how many
  std::int64_t last_key = -1;  // the index of the last key event, -1 when none
  std::int64_t end_at = 0;     // the last entry's time and line
  int end_line = 0;
  bool ended = false;                     // the last entry says the game ended
  KeyModel model = KeyModel::press_only;  // the first key mode
};

std::variant<RecordingInfo, RecordingError> check_recording(const RecordingSource& source);

// One pass over a checked recording, entry by entry, the next one in view.
// A file that no longer reads as it did when checked just ends early.
class RecordingCursor {
 public:
  RecordingCursor(const RecordingSource& source, const RecordingInfo& info);
  // The next entry (nullptr at the end) and its index among all entries.
  const Entry* peek();
  std::int64_t index() const { return index_; }
  void pop() { have_ = false, ++index_; }
  // On to the next entry of this kind (nullptr when none is left).
  const Entry* find(Entry::Kind kind);

 private:
  RecordingReader reader_;
  Entry next_;
  bool have_ = false, done_ = false;
  std::int64_t index_ = 0;
};

// The clock readings of a checked recording, as the game asks for them.
// Format 3 leaves out a reading equal to the last one written: there a
// reading is taken once the game's time has come to it, and until then the
// last one is read again.
class ClockReadings {
 public:
  ClockReadings(const RecordingSource& source, const RecordingInfo& info)
      : cursor_(source, info), repeats_left_out_(info.version >= 3) {}
  // The reading the game takes at `now` (ms since the start); none when the
  // recording holds none for it.
  std::optional<std::int64_t> read(std::int64_t now);

 private:
  RecordingCursor cursor_;
  bool repeats_left_out_;
  std::optional<std::int64_t> last_;
};

// A whole recording in memory, for tests and small files.
struct Recording {
  int version = 0;
  std::string game;  // the version of the game that made it
  std::vector<Entry> entries;
  int lines = 0;   // lines in the file
  int cut = 0;     // as RecordingReader::cut
  int capped = 0;  // as RecordingReader::capped
  std::string lang{kDefaultLang};
};
std::variant<Recording, RecordingError> parse_recording(std::string_view text);

// The lines that open a recording (with their line ends); `lang` is left out
// when empty.
std::string recording_start(std::string_view game_version, std::string_view lang = kDefaultLang);
// The last line of a recording the game stopped at its size cap, without its end.
std::string cut_entry(std::int64_t at);
// The most bytes that line takes, with its end.
constexpr std::size_t kCutEntryBytes = 32;
// The most bytes a clock reading's line takes, with its end.
constexpr std::size_t kClockEntryBytes = 48;
// One entry as a line, without its end.
std::string format_entry(const Entry& e);
// Whether `text` is an event as the game tells one: a name, then key=value
// fields, single blanks between, names and values of [A-Za-z0-9_-].
bool is_event_text(std::string_view text);

// Key names as recordings write them ("W", "Return", "F5"; "none" for 0).
std::string key_name(int vk);
int key_from_name(std::string_view name);  // -1 when unknown

}  // namespace mzq
