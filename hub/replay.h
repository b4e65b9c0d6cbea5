// Replays a recording with no terminal and reports how the game ended; the
// scratch folder every replay runs in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/overlay.h"
#include "console/recording.h"

namespace mzq {

class CastWriter;

struct Headless {
  int status = 0;      // 0 played through, 2 malformed, 3 does not fit the game
  std::string output;  // the final screen, save code and save file
  std::string error;   // what went wrong, for status 2 and 3
  std::string note;    // what was left out (a cut last line), for any status
  // The events the game told, each "<ms> <event>".
  std::vector<std::string> events;
};

// Plays `source` on a screen model in virtual time, from a fresh start, in
// the current working directory (whose save file it reads afterwards), and
// leaves no console current. `min` is the smallest screen, as for the
// terminal; `colors` marks the colours. With `cast`, what the terminal would
// have received goes there too (its header written first).
Headless replay_headless(const RecordingSource& source, std::string_view game_version, Size min,
                         bool colors, std::ostream* cast = nullptr);
// The same for a recording's whole text.
Headless replay_headless(std::string_view recording, std::string_view game_version, Size min,
                         bool colors);

// A private working folder for a replay, made current while it lives: a
// replayed save must not overwrite the player's. The notices come along from
// the folder it was started in. It is removed on every way out, a signal
// that ends the process included.
class ReplayFolder {
 public:
  ReplayFolder();
  ~ReplayFolder();
  ReplayFolder(const ReplayFolder&) = delete;
  ReplayFolder& operator=(const ReplayFolder&) = delete;
  bool ok() const { return ok_; }
  // The folder the replay was started in.
  const std::filesystem::path& from() const { return from_; }

 private:
  std::filesystem::path from_, dir_;
  bool ok_ = false;
};

// A recording opened for a replay, checked for this version of the game.
struct OpenRecording {
  RecordingSource source;
  RecordingInfo info;
};

// The most of a recording that is no regular file (a pipe, a device) a
// replay copies into its scratch folder, which may be in memory: far more
// than hours of play take; a longer one replays from a regular file.
constexpr std::uint64_t kMaxCopiedRecording = 256ull << 20;

// Opens `path` (relative to the folder the replay started in) and checks it;
// what cannot be read again and again (a pipe) is copied into the scratch
// folder first, up to `copy_max` bytes. On failure says why on stderr and
// sets *status (1 unreadable, 2 malformed or a copy too long, 3 another
// version); a cut last line is noted there too.
std::optional<OpenRecording> open_recording(const std::string& path, const ReplayFolder& folder,
                                            std::string_view game_version, int* status,
                                            std::uint64_t copy_max = kMaxCopiedRecording);

// The levels in a replay's events, a row each: level, difficulty, result
// (clear, lost or quit) and the time in seconds, under a header row, in
// columns of ASCII. A level still open when the events stop has no row.
std::string splits_table(const std::vector<std::string>& events);

// What a headless replay prints: its final screen, its events, or the table
// of its levels.
enum class Report { screen, events, splits };

// `mzq --replay FILE --headless`: runs in a replay folder, prints the output,
// returns the status. With `cast_path`, writes the asciicast there instead
// ("-": to standard output), replacing a regular file whole and nothing else.
int replay_headless_file(const std::string& path, std::string_view game_version, Size min,
                         bool colors, const std::string& cast_path = "",
                         Report report = Report::screen);

}  // namespace mzq
