// Process-wide game state and the save file.
#include "state/state.h"

#include <algorithm>
#include <cctype>

#include "platform/platform.h"

namespace mzq {

GameState game;

bool output(const std::string& code) { return replace_file(kSaveFile, code); }

}  // namespace mzq
