// The Windows console's input records as the game's key events: presses,
// auto-repeats and releases with the keys' codes and what they type, so that
// both back ends share one key state.
#pragma once

#include <windows.h>

#include <set>
#include <vector>

#include "console/keys.h"

namespace mzq {

class KeyRecords {
 public:
  // The events of one record, appended to `out` (none for records that are
  // no key, a mouse move, a menu).
  void take(const INPUT_RECORD& record, std::vector<KeyEvent>& out);
  // Keys went up where this console did not see it (a box had the focus).
  void forget() {
    down_.clear();
    high_ = 0;
  }

 private:
  void key(const KEY_EVENT_RECORD& k, std::vector<KeyEvent>& out);

  std::set<int> down_;  // keys whose key-down came without a key-up yet
  wchar_t high_ = 0;    // the first half of a surrogate pair
};

// Ctrl+Break, which a console program ends at as it does at Ctrl+C.
bool is_break(const KEY_EVENT_RECORD& k);

}  // namespace mzq
