#include "console/scripted.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "console/text.h"

namespace mzq {

namespace {

std::vector<int> parse(std::string_view keys) {
  std::vector<int> vks;
  for (char ch : keys) {
    // Enter, Space and Escape are their own codes already.
    vks.push_back(ch == '^' ? kKeyControl : std::toupper(static_cast<unsigned char>(ch)));
  }
  return vks;
}

unsigned mod_bit(int vk) {
  if (vk == kKeyControl) return kModCtrl;
  if (vk == kKeyShift) return kModShift;
  if (vk == kKeyAlt) return kModAlt;
  return 0;
}

// A key event as the key decoder makes it of what the terminal sent.
KeyEvent key_event(int vk, KeyEvent::Kind kind, unsigned mods, std::string text = {}) {
  KeyEvent e;
  e.kind = kind;
  e.vk = vk;
  e.mods = mods;
  if (kind != KeyEvent::release && text.empty() && (mods & (kModCtrl | kModAlt)) == 0) {
    if (vk >= 'A' && vk <= 'Z') {
      text.assign(1, static_cast<char>((mods & kModShift) != 0 ? vk : vk - 'A' + 'a'));
    } else if ((vk >= '0' && vk <= '9') || vk == kKeySpace) {
      text.assign(1, static_cast<char>(vk));
    }
  }
  if (kind != KeyEvent::release) e.text = std::move(text);
  return e;
}

}  // namespace

ScriptedConsole::ScriptedConsole(KeyModel model, int cols, int rows)
    : ScreenConsole(cols, rows), in_(std::make_unique<Script>(model)) {}

ScriptedConsole& ScriptedConsole::add(Item item) {
  if (item.kind == Item::Key) {
    std::vector<int> sorted = item.vks;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      throw std::invalid_argument("scripted key item with a key twice");
    const auto keys = std::count_if(item.vks.begin(), item.vks.end(),
                                    [](int vk) { return !is_modifier_key(vk); });
    if (in_->model == KeyModel::press_only && keys != 1)
      throw std::invalid_argument(
          "a legacy terminal sends one key with its modifiers: a chord needs KeyModel::held");
  }
  in_->script.push_back(std::move(item));
  return *this;
}

ScriptedConsole& ScriptedConsole::key(std::string_view keys) {
  return add({Item::Key, parse(keys), {}, -1});
}

ScriptedConsole& ScriptedConsole::keys(std::initializer_list<std::string_view> events) {
  for (auto e : events) key(e);
  return *this;
}

ScriptedConsole& ScriptedConsole::chord(std::vector<int> vks) {
  return add({Item::Key, std::move(vks), {}, -1});
}

ScriptedConsole& ScriptedConsole::key_at(std::int64_t at_ms, std::string_view keys) {
  return add({Item::Key, parse(keys), {}, at_ms});
}

ScriptedConsole& ScriptedConsole::hold(std::string_view keys, std::int64_t from_ms,
                                       std::int64_t to_ms) {
  if (in_->model != KeyModel::held)
    throw std::logic_error("a legacy terminal reports no held key: a hold needs KeyModel::held");
  if (from_ms >= to_ms) return *this;
  for (int vk : parse(keys)) {
    in_->holds.emplace(std::pair{from_ms, false}, vk);
    in_->holds.emplace(std::pair{to_ms, true}, vk);
  }
  return *this;
}

ScriptedConsole& ScriptedConsole::line(std::string text) {
  return add({Item::Line, {}, std::move(text), -1});
}

ScriptedConsole& ScriptedConsole::eof() { return add({Item::Eof, {}, {}, -1}); }

void ScriptedConsole::record(std::string_view text) {
  if (!runs_.empty() && runs_.back().color == color_) {
    runs_.back().text += text;
  } else {
    runs_.push_back({color_, std::string(text)});
  }
  text_ += text;
}

void ScriptedConsole::write(std::string_view text) {
  if (text.empty()) return;
  record(text);
  ScreenConsole::write(text);
}

void ScriptedConsole::clear() {
  ++clears_;
  ScreenConsole::clear();
}

void ScriptedConsole::wait_key() {
  ++waits_;
  in_->line_awaited = false;
  ScreenConsole::wait_key();
}

void ScriptedConsole::message_box(std::string_view text, std::string_view caption) {
  boxes_.push_back(std::string(caption) + "|" + std::string(text));
  ++waits_;
  in_->line_awaited = false;
  in_->loop.message_box({}, {});
}

// The line editor echoes on the screen as the terminal does; the transcript
// gets the line as it was entered.
std::optional<std::string> ScriptedConsole::read_line() {
  in_->line_awaited = true;
  std::optional<std::string> line = ScreenConsole::read_line();
  in_->line_awaited = false;
  if (line) record(*line + "\n");
  return line;
}

// ---- the script as the loop's source ----

void ScriptedConsole::Script::push_key(int vk, KeyEvent::Kind kind, unsigned mods,
                                       std::int64_t at) {
  loop.push(key_event(vk, kind, mods), at);
}

// A key item: one press on a legacy terminal; with releases, the presses of
// its keys (a repeat for a key a hold keeps down) and then their releases.
void ScriptedConsole::Script::take(const Item& item, std::int64_t at) {
  const bool releases = model == KeyModel::held;
  if (item.kind == Item::Line) {
    const std::string& text = item.text;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t len = utf8_length(text, i);
      const std::string glyph = text.substr(i, len);
      i += len;
      const auto ch = static_cast<unsigned char>(glyph[0]);
      if (ch >= 0x80) {
        KeyEvent e;
        e.kind = KeyEvent::glyph;
        e.text = glyph;
        loop.push(std::move(e), at);
        continue;
      }
      int vk = std::isalnum(ch) != 0 || ch == ' ' ? std::toupper(ch) : 0;
      unsigned mods = std::isupper(ch) != 0 ? kModShift : 0;
      loop.push(key_event(vk, KeyEvent::press, mods, glyph), at);
      if (releases) push_key(vk, KeyEvent::release, mods, at);
    }
    push_key(kKeyReturn, KeyEvent::press, 0, at);
    if (releases) push_key(kKeyReturn, KeyEvent::release, 0, at);
    return;
  }
  unsigned mods = 0;
  for (int vk : item.vks) mods |= mod_bit(vk);
  if (!releases) {
    for (int vk : item.vks) {
      if (!is_modifier_key(vk)) push_key(vk, KeyEvent::press, mods, at);
    }
    return;
  }
  unsigned down = 0;
  for (int vk : item.vks) {
    down |= mod_bit(vk);
    push_key(vk, held[vk] > 0 ? KeyEvent::repeat : KeyEvent::press, down, at);
  }
  for (int vk : item.vks) {
    if (held[vk] == 0) push_key(vk, KeyEvent::release, mods, at);
  }
}

std::int64_t ScriptedConsole::Script::next_due() const {
  std::int64_t due = -1;
  if (!script.empty() && script.front().kind == Item::Key && script.front().at >= 0)
    due = script.front().at;
  if (!holds.empty()) {
    const std::int64_t at = holds.begin()->first.first;
    if (due < 0 || at < due) due = at;
  }
  return due;
}

// Timed items in script order, holds in time order, both as the clock passes
// them.
bool ScriptedConsole::Script::deliver() {
  for (bool any = false;; any = true) {
    const bool item_due = !script.empty() && script.front().kind == Item::Key &&
                          script.front().at >= 0 && script.front().at <= now;
    const bool hold_due = !holds.empty() && holds.begin()->first.first <= now;
    if (!item_due && !hold_due) return any;
    if (hold_due && (!item_due || holds.begin()->first.first <= script.front().at)) {
      const auto [when, release] = holds.begin()->first;
      const int vk = holds.begin()->second;
      holds.erase(holds.begin());
      int& n = held[vk];
      if (release ? --n == 0 : n++ == 0)
        push_key(vk, release ? KeyEvent::release : KeyEvent::press, 0, when);
      continue;
    }
    const Item item = std::move(script.front());
    script.pop_front();
    take(item, item.at);
  }
}

// A timed wait runs the clock on to the next timed event or to its end. A
// blocking one takes what came meanwhile, else the next item: an untimed one
// at once, a timed one once the clock has run on to it.
void ScriptedConsole::Script::pump(std::int64_t timeout_ms) {
  if (timeout_ms >= 0) {
    const std::int64_t due = next_due();
    if (due >= 0 && due <= now + timeout_ms) {
      now = std::max(now, due);
      deliver();
    } else {
      now += timeout_ms;
    }
    return;
  }
  if (deliver()) return;
  if (script.empty()) throw ScriptEnd{};
  const Item& next = script.front();
  if (next.kind == Item::Eof) {
    loop.end_of_input();
    return;
  }
  if ((next.kind == Item::Line) != line_awaited) throw ScriptEnd{};  // a key for a line, or not
  if (next.at >= 0) {
    now = std::max(now, next_due());  // a hold may come first
    deliver();
    return;
  }
  const Item item = std::move(script.front());
  script.pop_front();
  take(item, now);
}

}  // namespace mzq
