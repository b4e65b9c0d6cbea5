// Key scripts for the maze-level tests: one character one key event, "[DS]"
// a chord, "^Z" Control with a letter, blanks for reading only.
#pragma once

#include <string_view>

#include "console/scripted.h"

namespace mzq::testing {

inline void press(ScriptedConsole& con, std::string_view seq) {
  for (std::size_t i = 0; i < seq.size(); ++i) {
    char ch = seq[i];
    if (ch == ' ') continue;
    if (ch == '[') {
      std::size_t end = seq.find(']', i);
      con.key(seq.substr(i + 1, end - i - 1));
      i = end;
    } else if (ch == '^') {
      con.key(seq.substr(i, 2));
      ++i;
    } else {
      con.key(std::string_view(&seq[i], 1));
    }
  }
}

}  // namespace mzq::testing
