// Recorded sessions: everything the game takes from outside (the terminal's
// size and key mode, key events, clock readings), one text line each, with
// its time in milliseconds since the start. The README describes the format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/keys.h"

namespace mzq {

// The first line of every recording; the number counts changes of the format.
// Format 2 draws each level-8 frame right after its sample, format 1 one tick
// later; the samples fall at the same moments, so both replay alike.
constexpr std::string_view kRecordingHeader = "mzq recording 2";
constexpr int kRecordingFormat = 2;
constexpr int kOldestRecordingFormat = 1;

struct Entry {
  enum Kind { key, size, mode, clock, end } kind = key;
  std::int64_t at = 0;       // ms since the start
  KeyEvent ev;               // key
  int cols = 0, rows = 0;    // size
  bool kitty = false;        // mode
  std::int64_t seconds = 0;  // clock: the wall clock's seconds
  int line = 0;              // where it stood in the file (1-based), when read
};

struct Recording {
  int format = kRecordingFormat;  // from the first line
  std::string game;               // the version of the game that made it
  std::vector<Entry> entries;
  int lines = 0;  // lines in the file
};

struct RecordingError {
  int line;
  std::string what;
  bool version = false;  // another version: the file is sound, it just is not for this game
};

std::variant<Recording, RecordingError> parse_recording(std::string_view text);

// The lines that open a recording (with their line ends).
std::string recording_start(std::string_view game_version);
// One entry as a line, without its end.
std::string format_entry(const Entry& e);

// Key names as recordings write them ("W", "Return", "F5"; "none" for 0).
std::string key_name(int vk);
int key_from_name(std::string_view name);  // -1 when unknown

}  // namespace mzq
