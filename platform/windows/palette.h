// The colours of the game's own console buffer.
#pragma once

#include <windows.h>

#include <array>

namespace mzq {

// The console colour each of the game's sixteen is written as.
using ColourMap = std::array<WORD, 16>;
constexpr ColourMap kSameColours = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Gives `buffer` the modern default colour table, where the game's blues
// read on black (the old table's dark blue and blue do not, least of all
// in a CJK font). The table belongs to the buffer: it goes when the buffer
// is closed, and the console the game was started from keeps its own.
// A console that keeps no table (wine's says it did) still shows its old
// blues: those two are then written as its cyans, which read.
ColourMap use_readable_colours(HANDLE buffer);

}  // namespace mzq
