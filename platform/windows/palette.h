// The colours of the game's own console buffer.
#pragma once

#include <windows.h>

namespace mzq {

// Gives `buffer` the modern default colour table, where the game's blues
// read on black (the old table's dark blue and blue do not, least of all
// in a CJK font). The table belongs to the buffer: it goes when the buffer
// is closed, and the console the game was started from keeps its own.
void use_readable_colours(HANDLE buffer);

}  // namespace mzq
