// Key state for the wait-then-test model on legacy and kitty terminals.
#include "console/keystate.h"

#include <algorithm>

namespace mzq {

// The linger rule for polls on a legacy terminal (level 8's W, the
// typewriter's Ctrl+Z): a key of the last event counts as down until
// kLingerMs pass without another event for it, and every key of the events a
// poll took counts at that poll. 100 ms is 2.5 to 3 repeat gaps (X11 40 ms,
// GNOME 30 ms, the Linux console 33 ms; macOS at most about 90 ms), so a held
// W stays down once repeats come, and a tap lasts one or two 50 ms ticks. The
// first repeat delay (500 to 660 ms) is not bridged: a tap and the start of a
// hold cannot be told apart before it, and lingering that long would lift a
// tapped jetpack some 24 rows, more than the pipe is high; on such terminals
// one flies by tapping.
static_assert(KeyState::kLingerMs == 100);

namespace {

bool contains(const std::vector<int>& v, int vk) {
  return std::find(v.begin(), v.end(), vk) != v.end();
}

// The keys a legacy event holds down.
std::vector<int> keys_of(const KeyEvent& e) {
  std::vector<int> keys;
  if (e.vk != 0) keys.push_back(e.vk);
  if (e.ctrl()) keys.push_back(VK_CONTROL);
  if ((e.mods & kModShift) != 0) keys.push_back(VK_SHIFT);
  if ((e.mods & kModAlt) != 0) keys.push_back(VK_MENU);
  return keys;
}

}  // namespace

bool ends_wait(const KeyEvent& e) {
  if (e.kind == KeyEvent::glyph) return true;
  return (e.kind == KeyEvent::press || e.kind == KeyEvent::repeat) && !is_modifier_key(e.vk);
}

void KeyState::begin_wait() {
  if (kitty_) tapped_.clear();
}

bool KeyState::wait(std::deque<TimedKey>& queue) {
  while (!queue.empty()) {
    TimedKey in = std::move(queue.front());
    queue.pop_front();
    if (kitty_) {
      apply(in.ev);
      if (ends_wait(in.ev)) return true;
      continue;
    }
    if (!ends_wait(in.ev)) continue;
    record_ = keys_of(in.ev);
    polled_ = false;
    last_keys_ = record_;
    last_at_ = in.at;
    return true;
  }
  return false;
}

void KeyState::take_chord(std::deque<TimedKey>& queue) {
  if (!kitty_) return;
  while (!queue.empty()) {
    const KeyEvent& e = queue.front().ev;
    bool again = (e.kind == KeyEvent::press || e.kind == KeyEvent::repeat) &&
                 !is_modifier_key(e.vk) && (e.vk == 0 || tapped_.count(e.vk) != 0);
    if (again || e.kind == KeyEvent::glyph) return;
    apply(e);
    queue.pop_front();
  }
}

void KeyState::poll(std::deque<TimedKey>& queue) {
  if (kitty_) {
    tapped_.clear();
    while (!queue.empty()) {
      apply(queue.front().ev);
      queue.pop_front();
    }
    return;
  }
  polled_ = true;
  batch_.clear();
  while (!queue.empty()) {
    TimedKey in = std::move(queue.front());
    queue.pop_front();
    if (!ends_wait(in.ev)) continue;
    std::vector<int> keys = keys_of(in.ev);
    batch_.insert(batch_.end(), keys.begin(), keys.end());
    last_keys_ = std::move(keys);
    last_at_ = in.at;
  }
}

bool KeyState::down(int vk, std::int64_t now) const {
  if (kitty_) return held_.count(vk) != 0 || tapped_.count(vk) != 0;
  if (!polled_) return contains(record_, vk);
  return contains(batch_, vk) || (contains(last_keys_, vk) && now - last_at_ < kLingerMs);
}

void KeyState::apply(const KeyEvent& e) {
  if (!kitty_) return;
  switch (e.kind) {
    case KeyEvent::press:
    case KeyEvent::repeat:
      if (e.vk != 0) held_.insert(e.vk);
      // A modifier counts while held, not as a tap: Ctrl pressed and let go
      // before Z makes no Ctrl+Z. With a key, the event's modifiers say it
      // was held (also where the terminal sends no event for Ctrl itself).
      if (e.vk != 0 && !is_modifier_key(e.vk)) tapped_.insert(e.vk);
      if (e.ctrl() && e.vk != VK_CONTROL) tapped_.insert(VK_CONTROL);
      break;
    case KeyEvent::release:
      held_.erase(e.vk);  // a second release of the same key does nothing
      break;
    case KeyEvent::focus_in:
    case KeyEvent::focus_out:
      held_.clear();  // releases may have gone to another window
      tapped_.clear();
      break;
    default:
      break;
  }
}

void KeyState::forget(bool held) {
  record_.clear();
  batch_.clear();
  last_keys_.clear();
  polled_ = false;
  tapped_.clear();
  if (held) held_.clear();
}

}  // namespace mzq
