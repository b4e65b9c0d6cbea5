// Replays a recording with no terminal and reports how the game ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/overlay.h"
#include "console/recording.h"

namespace mzq {

struct Headless {
  int status = 0;      // 0 played through, 2 malformed, 3 does not fit the game
  std::string output;  // the final screen, save code and save file
  std::string error;   // what went wrong, for status 2 and 3
};

// Plays `recording` (a file's text) on a screen model in virtual time, from a
// fresh start, in the current working directory (whose save file it reads
// afterwards), and leaves no console
// current. `min` is the smallest screen, as for the terminal; `colors` marks
// the colours.
Headless replay_headless(std::string_view recording, std::string_view game_version, Size min,
                         bool colors);

// A private working folder for a replay, made current while it lives: a
// replayed save must not overwrite the player's. The notices come along from
// the folder it was started in.
class ReplayFolder {
 public:
  ReplayFolder();
  ~ReplayFolder();
  ReplayFolder(const ReplayFolder&) = delete;
  ReplayFolder& operator=(const ReplayFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path from_, dir_;
  bool ok_ = false;
};

// `mzq --replay FILE --headless`: runs in a replay folder, prints the output,
// returns the status.
int replay_headless_file(const std::string& path, std::string_view game_version, Size min,
                         bool colors);

// Reads and checks a recording for a replay in the terminal; on failure says
// why on stderr and sets *status.
std::optional<Recording> load_recording(const std::string& path, std::string_view game_version,
                                        int* status);

}  // namespace mzq
