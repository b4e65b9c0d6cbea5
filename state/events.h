// What happens in the game, told as one line per event: a name, then
// key=value fields (the README lists them). The language changes none of
// them. Each goes to the console, which stamps it with its clock: a
// recording keeps it, the web server reads it, a replay tells it again.
#pragma once

#include <cstdint>
#include <string_view>

namespace mzq::events {

// A fresh game: nothing told yet (tests run many in one process).
void reset();

void login();
// The hub is shown: told once each time the player comes back to it.
void hub();
void chapter(int number);
// A side screen opened: shop, achievements, control, command, notice.
void screen(std::string_view name);
// Key 0's save, told with the code (written or not); in the code '#' is
// told as '_' and '%' as '-', so that it is a value as every other.
void save(std::string_view code);
// The game ends, whatever way: the last event.
void end();

// One run of a level, from its start (told as it is made) to its end: a
// clear or a fail once, told by the level as it decides it, or, when it is
// left any other way (Ctrl+Z, the game's end), a fail of how=quit as it goes.
class LevelRun {
 public:
  LevelRun(int level, int difficulty);
  ~LevelRun();
  LevelRun(const LevelRun&) = delete;
  LevelRun& operator=(const LevelRun&) = delete;
};

// Level 8's ride begins (its frames come a tick apart from here on).
void ride();

// The level being played is cleared, or lost by its own rules; nothing when
// none is open or it ended already.
void cleared();
void lost();

}  // namespace mzq::events
