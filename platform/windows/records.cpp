// Input records to key events.
#include "platform/windows/records.h"

#include <algorithm>

#include "console/input.h"
#include "platform/windows/wintext.h"

namespace mzq {

namespace {

// The game's code of a virtual key: the same numbers, but the left and right
// modifiers count as one key, and a glyph typed through an input method has
// no key.
int game_key(WORD vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return kKeyShift;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return kKeyControl;
    case VK_LMENU:
    case VK_RMENU:
      return kKeyAlt;
    case VK_LWIN:
    case VK_RWIN:
      return kKeySuper;
    case VK_PACKET:
    case VK_PROCESSKEY:
      return 0;
    default:
      return vk < 0xff ? vk : 0;
  }
}

unsigned mods_of(DWORD state) {
  unsigned mods = 0;
  if ((state & SHIFT_PRESSED) != 0) mods |= kModShift;
  if ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) mods |= kModCtrl;
  if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) mods |= kModAlt;
  return mods;
}

}  // namespace

bool is_break(const KEY_EVENT_RECORD& k) { return k.bKeyDown && k.wVirtualKeyCode == VK_CANCEL; }

void KeyRecords::take(const INPUT_RECORD& record, std::vector<KeyEvent>& out) {
  if (record.EventType == KEY_EVENT) {
    key(record.Event.KeyEvent, out);
  } else if (record.EventType == FOCUS_EVENT && !record.Event.FocusEvent.bSetFocus) {
    forget();  // releases may go to another window now
    out.push_back({KeyEvent::focus_out, 0, 0, {}, 0});
  }
}

void KeyRecords::key(const KEY_EVENT_RECORD& k, std::vector<KeyEvent>& out) {
  int vk = game_key(k.wVirtualKeyCode);
  unsigned mods = mods_of(k.dwControlKeyState);
  if (!k.bKeyDown) {
    if (vk == 0) return;  // a typed glyph's key-up
    down_.erase(vk);
    out.push_back({KeyEvent::release, vk, mods, {}, 0});
    return;
  }
  // What it types: a control character types nothing (Ctrl+Z is a key);
  // a glyph beyond the first plane comes as two halves, in two records.
  wchar_t ch = k.uChar.UnicodeChar;
  std::wstring typed;
  if (ch >= 0xd800 && ch < 0xdc00) {
    high_ = ch;
    return;
  }
  if (ch >= 0xdc00 && ch < 0xe000) {
    if (high_ == 0) return;
    typed = {high_, ch};
  } else if (ch >= 0x20 && ch != 0x7f) {
    typed = {ch};
  }
  high_ = 0;
  std::string text = to_utf8(typed);
  if (vk == 0) {
    if (!text.empty()) out.push_back({KeyEvent::glyph, 0, mods, text, 0});
    return;
  }
  // A key-down of a key already down is the keyboard's auto-repeat.
  // Repeats beyond what the game queues are dropped there anyway.
  bool again = !down_.insert(vk).second;
  std::size_t count = std::clamp<std::size_t>(k.wRepeatCount, 1, kTypedAhead);
  for (std::size_t n = 0; n < count; ++n, again = true)
    out.push_back({again ? KeyEvent::repeat : KeyEvent::press, vk, mods, text, 0});
}

}  // namespace mzq
