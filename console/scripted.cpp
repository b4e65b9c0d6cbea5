#include "console/scripted.h"

#include <algorithm>
#include <cctype>

namespace mzq {

std::vector<int> ScriptedConsole::parse(std::string_view keys) {
  std::vector<int> vks;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '^') {
      vks.push_back(kKeyControl);
      continue;
    }
    vks.push_back(std::toupper(static_cast<unsigned char>(keys[i])));
  }
  return vks;
}

ScriptedConsole& ScriptedConsole::key(std::string_view keys) {
  script_.push_back({Item::Key, parse(keys), {}, -1});
  return *this;
}

ScriptedConsole& ScriptedConsole::keys(std::initializer_list<std::string_view> events) {
  for (auto e : events) key(e);
  return *this;
}

ScriptedConsole& ScriptedConsole::chord(std::vector<int> vks) {
  script_.push_back({Item::Key, std::move(vks), {}, -1});
  return *this;
}

ScriptedConsole& ScriptedConsole::key_at(std::int64_t at_ms, std::string_view keys) {
  script_.push_back({Item::Key, parse(keys), {}, at_ms});
  return *this;
}

ScriptedConsole& ScriptedConsole::hold(std::string_view keys, std::int64_t from_ms,
                                       std::int64_t to_ms) {
  holds_.push_back({parse(keys), from_ms, to_ms});
  return *this;
}

ScriptedConsole& ScriptedConsole::line(std::string text) {
  script_.push_back({Item::Line, {}, std::move(text), -1});
  return *this;
}

ScriptedConsole& ScriptedConsole::eof() {
  script_.push_back({Item::Eof, {}, {}, -1});
  return *this;
}

void ScriptedConsole::write(std::string_view text) {
  if (text.empty()) return;
  if (!runs_.empty() && runs_.back().color == color_) {
    runs_.back().text += text;
  } else {
    runs_.push_back({color_, std::string(text)});
  }
  text_ += text;
  screen_.write(text, color_);
}

void ScriptedConsole::clear() {
  ++clears_;
  screen_.clear();
}

// Keys go through the terminal's own key state, so that the tests see keys
// down exactly when a player's terminal would (a chord is one event).
void ScriptedConsole::wait_key() {
  ++waits_;
  if (script_.empty()) throw ScriptEnd{};
  Item item = script_.front();
  if (item.kind == Item::Eof) throw GameExit{0, {}};
  if (item.kind != Item::Key) throw ScriptEnd{};  // a line where a key was awaited
  script_.pop_front();
  if (item.at > now_) now_ = item.at;
  keys_.wait_stroke({item.vks, item.at >= 0 ? item.at : now_}, now_);
}

void ScriptedConsole::poll_keys() {
  std::vector<Stroke> strokes;
  for (auto it = script_.begin();
       it != script_.end() && it->kind == Item::Key && it->at >= 0 && it->at <= now_;) {
    if (KeyState::fresh(it->at, now_)) {
      strokes.push_back({it->vks, it->at});
      it = script_.erase(it);
    } else {
      ++it;  // stale: left for the next wait
    }
  }
  keys_.poll_strokes(strokes, now_);
}

bool ScriptedConsole::key_down(int vk) {
  if (keys_.down(vk)) return true;
  return std::any_of(holds_.begin(), holds_.end(), [&](const Hold& h) {
    return now_ >= h.from && now_ < h.to &&
           std::find(h.vks.begin(), h.vks.end(), vk) != h.vks.end();
  });
}

void ScriptedConsole::message_box(std::string_view text, std::string_view caption) {
  boxes_.push_back(std::string(caption) + "|" + std::string(text));
  wait_key();
  keys_.forget(false);  // the key that closed the box is not a game key
}

std::optional<std::string> ScriptedConsole::read_line() {
  if (script_.empty()) throw ScriptEnd{};
  Item item = script_.front();
  if (item.kind == Item::Eof) return std::nullopt;
  if (item.kind != Item::Line) throw ScriptEnd{};  // a key where a line was awaited
  script_.pop_front();
  write(item.text + "\n");  // the terminal echoes what is typed
  return item.text;
}

}  // namespace mzq
