// Key state for the wait-then-test model on legacy and kitty terminals.
#include "console/keystate.h"

#include <limits>

namespace mzq {

// A key test on a console reads the key as it is at that moment. A terminal
// without the kitty protocol sends presses and auto-repeats, never releases,
// so here an event's age tells whether its key could still be down:
//
// - A tap is held about a tenth of a second. An event that waited in the
//   input longer than kFreshMs when a wait or poll takes it (pressed during
//   the countdown before a level, the second after a save, a story's pause)
//   is long released: it still ends the next key wait, as a key in a
//   console's input does, but no key test sees it down. An event taken while
//   the game waits for a key, or polled within a tick of its coming, is seen
//   as now.
// - A wait's event is down for that wait's tests and, while fresh, for the
//   next two polls (the key that starts level 8's ride lifts like any tap).
// - Polls (level 8's W each 50 ms tick, the typewriter's Ctrl+Z): one event
//   is down for exactly the next two polls, at whatever moment within a tick
//   it came. Two: players hover by tapping about three times a second (two
//   ticks up, four down), where one tick a tap would need nearly seven. The
//   same two every time: a linger measured from the event made a tap that
//   came just after a sample one tick long, and a tap of varying length
//   leaves some passes with no safe way through.
// - A held key stays down beyond that only because auto-repeat keeps events
//   coming: every 30 to 40 ms (GNOME, the Linux console, X11), at most about
//   90 ms (macOS), so each event comes within two ticks of the one before and
//   there is no gap; after the last one the key is up by the third tick. The
//   first repeat delay (500 to 660 ms) is not bridged: before it a tap and
//   the start of a hold cannot be told apart, and lingering that long would
//   lift a tapped jetpack some 24 rows, more than the pipe is high. On such
//   terminals one flies by tapping.
//
// With the kitty protocol the terminal reports releases and the held set
// tells: a key counts while held, and a fresh press already released when
// the test runs (a quick tap read with its release) counts once.
//
// Some terminals promise releases and still drop them (a multiplexer in
// between, a terminal that loses them midway). A held key then never comes
// up: every later wait would see it down, and the player would move along
// it again at each press. With event types on, a key that is held sends
// repeats, never a second press; a second press with no release between
// shows that releases are not coming. From that press on the run plays by
// the press-only rules (the held set is dropped: it cannot be trusted), and
// it stays so: a terminal that lost one release may lose the next.
// Modifiers are left out: left and right Ctrl are one key here, and both
// may be down at once.
static_assert(KeyState::kFreshMs == 100 && KeyState::kPollsDown == 2);

namespace {

// The keys a legacy event holds down.
std::vector<int> keys_of(const KeyEvent& e) {
  std::vector<int> keys;
  if (e.vk != 0) keys.push_back(e.vk);
  if (e.ctrl()) keys.push_back(kKeyControl);
  if ((e.mods & kModShift) != 0) keys.push_back(kKeyShift);
  if ((e.mods & kModAlt) != 0) keys.push_back(kKeyAlt);
  return keys;
}

bool is_press(const KeyEvent& e) {
  return (e.kind == KeyEvent::press || e.kind == KeyEvent::repeat) && !is_modifier_key(e.vk);
}

}  // namespace

bool room_for(const std::deque<TimedKey>& queue, const KeyEvent& e) {
  bool droppable =
      e.kind == KeyEvent::press || e.kind == KeyEvent::repeat || e.kind == KeyEvent::glyph;
  return queue.size() < (droppable ? kTypedAhead : 4 * kTypedAhead);
}

bool ends_wait(const KeyEvent& e) { return e.kind == KeyEvent::glyph || is_press(e); }

void KeyState::begin_wait() {
  tapped_.clear();
  seen_.clear();
}

bool KeyState::wait(std::deque<TimedKey>& queue, std::int64_t now) {
  while (!queue.empty()) {
    TimedKey in = std::move(queue.front());
    queue.pop_front();
    if (releases_lost(in.ev)) drop_held_model();
    if (holds()) {
      apply(in.ev, fresh(in.at, now));
      if (!ends_wait(in.ev)) continue;
      if (in.ev.vk != 0) seen_.insert(in.ev.vk);
      return true;
    }
    if (!ends_wait(in.ev)) continue;
    wait_stroke({keys_of(in.ev), in.at}, now);
    return true;
  }
  return false;
}

void KeyState::take_chord(std::deque<TimedKey>& queue, std::int64_t now) {
  if (!holds()) return;
  while (!queue.empty()) {
    const TimedKey& in = queue.front();
    bool again = is_press(in.ev) && (in.ev.vk == 0 || seen_.count(in.ev.vk) != 0);
    // A press of a key still held is the next wait's, which then drops the
    // held set: this chord is taken as the terminal reported it.
    if (again || releases_lost(in.ev) || in.ev.kind == KeyEvent::glyph) return;
    apply(in.ev, fresh(in.at, now));
    if (is_press(in.ev)) seen_.insert(in.ev.vk);
    queue.pop_front();
  }
}

void KeyState::poll(std::deque<TimedKey>& queue, std::int64_t now) {
  if (holds()) {
    tapped_.clear();
    auto in = queue.begin();
    for (; in != queue.end() && !releases_lost(in->ev); ++in) apply(in->ev, fresh(in->at, now));
    queue.erase(queue.begin(), in);
    if (queue.empty()) return;
    drop_held_model();  // the rest by the press-only rules, this press first
  }
  std::vector<Stroke> strokes;
  std::deque<TimedKey> stale;
  for (TimedKey& in : queue) {
    if (!ends_wait(in.ev)) continue;
    if (fresh(in.at, now)) {
      strokes.push_back({keys_of(in.ev), in.at});
    } else {
      stale.push_back(std::move(in));
    }
  }
  queue = std::move(stale);
  poll_strokes(strokes, now);
}

void KeyState::wait_stroke(const Stroke& s, std::int64_t now) {
  down_.clear();
  if (!fresh(s.at, now)) return;
  for (int vk : s.keys) down_[vk] = {kPollsDown + 1, s.at + kFreshMs};
}

void KeyState::poll_strokes(const std::vector<Stroke>& strokes, std::int64_t now) {
  for (auto it = down_.begin(); it != down_.end();) {
    if (--it->second.polls <= 0 || now >= it->second.until) {
      it = down_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Stroke& s : strokes) {
    if (!fresh(s.at, now)) continue;
    for (int vk : s.keys) down_[vk] = {kPollsDown, std::numeric_limits<std::int64_t>::max()};
  }
}

bool KeyState::releases_lost(const KeyEvent& e) const {
  return holds() && e.kind == KeyEvent::press && e.vk != 0 && !is_modifier_key(e.vk) &&
         held_.count(e.vk) != 0;
}

void KeyState::drop_held_model() {
  model_ = KeyModel::press_only;
  held_.clear();
  tapped_.clear();
  seen_.clear();
  down_.clear();
}

bool KeyState::down(int vk) const {
  if (holds()) return held_.count(vk) != 0 || tapped_.count(vk) != 0;
  return down_.count(vk) != 0;
}

void KeyState::apply(const KeyEvent& e, bool fresh_press) {
  if (!holds()) return;
  switch (e.kind) {
    case KeyEvent::press:
    case KeyEvent::repeat:
      if (e.vk != 0) held_.insert(e.vk);
      if (!fresh_press) break;  // pressed long ago: counts only while still held
      // A modifier counts while held, not as a tap: Ctrl pressed and let go
      // before Z makes no Ctrl+Z. With a key, the event's modifiers say it
      // was held (also where the terminal sends no event for Ctrl itself).
      if (e.vk != 0 && !is_modifier_key(e.vk)) tapped_.insert(e.vk);
      if (e.ctrl() && e.vk != kKeyControl) tapped_.insert(kKeyControl);
      break;
    case KeyEvent::release:
      held_.erase(e.vk);  // a second release of the same key does nothing
      break;
    case KeyEvent::focus_in:
    case KeyEvent::focus_out:
      // Releases may have gone to another window. A key pressed here was
      // still pressed: its tap counts (a page that comes back sends the keys
      // the game missed and then its focus, often in one read).
      held_.clear();
      break;
    default:
      break;
  }
}

bool KeyState::dismiss_box(std::deque<TimedKey>& queue) {
  while (!queue.empty()) {
    const KeyEvent e = std::move(queue.front().ev);
    queue.pop_front();
    if (releases_lost(e)) drop_held_model();
    apply(e);
    if (is_press(e) && (e.vk == kKeyReturn || e.vk == kKeySpace || e.vk == kKeyEscape)) return true;
  }
  return false;
}

void KeyState::forget(bool held) {
  down_.clear();
  tapped_.clear();
  if (held) held_.clear();
}

}  // namespace mzq
