#include "console/recording.h"

#include <charconv>
#include <cstdio>

namespace mzq {

namespace {

// Longer than any session can be, small enough that sums never overflow.
constexpr std::int64_t kMaxTime = 1'000'000'000'000;

struct Named {
  int vk;
  const char* name;
};
constexpr Named kNames[] = {
    {0, "none"},
    {kKeyBack, "Back"},
    {kKeyTab, "Tab"},
    {kKeyClear, "Clear"},
    {kKeyReturn, "Return"},
    {kKeyShift, "Shift"},
    {kKeyControl, "Ctrl"},
    {kKeyAlt, "Alt"},
    {kKeyCapsLock, "CapsLock"},
    {kKeyEscape, "Escape"},
    {kKeySpace, "Space"},
    {kKeyPageUp, "PageUp"},
    {kKeyPageDown, "PageDown"},
    {kKeyEnd, "End"},
    {kKeyHome, "Home"},
    {kKeyLeft, "Left"},
    {kKeyUp, "Up"},
    {kKeyRight, "Right"},
    {kKeyDown, "Down"},
    {kKeyInsert, "Insert"},
    {kKeyDelete, "Delete"},
    {kKeySuper, "Super"},
    {kKeyNumLock, "NumLock"},
    {kKeyScrollLock, "ScrollLock"},
};

struct Mod {
  unsigned bit;
  const char* name;
};
constexpr Mod kMods[] = {
    {kModCtrl, "ctrl"}, {kModShift, "shift"}, {kModAlt, "alt"}, {kModSuper, "super"}};

struct KindName {
  KeyEvent::Kind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {KeyEvent::press, "press"},       {KeyEvent::repeat, "repeat"},
    {KeyEvent::release, "release"},   {KeyEvent::glyph, "glyph"},
    {KeyEvent::focus_in, "focus-in"}, {KeyEvent::focus_out, "focus-out"}};

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Reads one line's fields: words split by blanks, and at most one quoted
// text, which must come last.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line) {}

  bool at_end() {
    skip();
    return pos_ >= line_.size();
  }
  bool quoted() {
    skip();
    return pos_ < line_.size() && line_[pos_] == '"';
  }
  std::string_view word() {
    skip();
    std::size_t start = pos_;
    while (pos_ < line_.size() && line_[pos_] != ' ') ++pos_;
    return line_.substr(start, pos_ - start);
  }
  // The quoted text; false (and `error` set) when it is not well formed.
  bool text(std::string* out, std::string* error) {
    skip();
    ++pos_;  // the opening quote
    while (pos_ < line_.size()) {
      char ch = line_[pos_++];
      if (ch == '"') return true;
      if (ch != '\\') {
        *out += ch;
        continue;
      }
      if (pos_ >= line_.size()) break;
      char esc = line_[pos_++];
      if (esc == '"' || esc == '\\') {
        *out += esc;
      } else if (esc == 'x' && pos_ + 2 <= line_.size() && hex_digit(line_[pos_]) >= 0 &&
                 hex_digit(line_[pos_ + 1]) >= 0) {
        *out += static_cast<char>(hex_digit(line_[pos_]) * 16 + hex_digit(line_[pos_ + 1]));
        pos_ += 2;
      } else {
        *error = "a bad escape in the text (\\\\, \\\" and \\xHH are known)";
        return false;
      }
    }
    *error = "the text has no closing quote";
    return false;
  }

 private:
  void skip() {
    while (pos_ < line_.size() && line_[pos_] == ' ') ++pos_;
  }
  std::string_view line_;
  std::size_t pos_ = 0;
};

bool number(std::string_view word, std::int64_t max, std::int64_t* out) {
  if (word.empty() || word.size() > 13) return false;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || v < 0 || v > max) return false;
  *out = v;
  return true;
}

// "ctrl+shift+W": the modifiers and the key.
bool parse_key(std::string_view token, KeyEvent* ev) {
  for (;;) {
    std::size_t plus = token.find('+');
    if (plus == std::string_view::npos || plus + 1 == token.size()) break;
    std::string_view name = token.substr(0, plus);
    bool known = false;
    for (const Mod& m : kMods) {
      if (name == m.name && (ev->mods & m.bit) == 0) {
        ev->mods |= m.bit;
        known = true;
      }
    }
    if (!known) return false;
    token.remove_prefix(plus + 1);
  }
  int vk = key_from_name(token);
  if (vk < 0) return false;
  ev->vk = vk;
  return true;
}

RecordingError error(int line, std::string what) { return {line, std::move(what), false}; }

}  // namespace

std::string key_name(int vk) {
  for (const Named& n : kNames) {
    if (n.vk == vk) return n.name;
  }
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  if (vk >= kKeyF1 && vk < kKeyF1 + 12) return "F" + std::to_string(vk - kKeyF1 + 1);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02x", vk & 0xff);
  return hex;
}

int key_from_name(std::string_view name) {
  for (const Named& n : kNames) {
    if (name == n.name) return n.vk;
  }
  if (name.size() == 1 &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
    return name[0];
  std::int64_t n = 0;
  if (name.size() >= 2 && name[0] == 'F' && number(name.substr(1), 12, &n) && n >= 1)
    return kKeyF1 + static_cast<int>(n) - 1;
  if (name.size() == 4 && name.substr(0, 2) == "0x" && hex_digit(name[2]) >= 0 &&
      hex_digit(name[3]) >= 0)
    return hex_digit(name[2]) * 16 + hex_digit(name[3]);
  return -1;
}

std::string recording_start(std::string_view game_version) {
  return std::string(kRecordingHeader) + "\ngame " + std::string(game_version) + "\n";
}

std::string format_entry(const Entry& e) {
  std::string out = std::to_string(e.at) + " ";
  switch (e.kind) {
    case Entry::size:
      return out + "size " + std::to_string(e.cols) + " " + std::to_string(e.rows);
    case Entry::mode:
      return out + "mode " + (e.kitty ? "kitty" : "legacy");
    case Entry::clock:
      return out + "clock " + std::to_string(e.seconds);
    case Entry::end:
      return out + "end";
    case Entry::key:
      break;
  }
  const char* kind = "press";
  for (const KindName& k : kKinds) {
    if (k.kind == e.ev.kind) kind = k.name;
  }
  out += kind;
  if (e.ev.kind == KeyEvent::focus_in || e.ev.kind == KeyEvent::focus_out) return out;
  out += ' ';
  for (const Mod& m : kMods) {
    if ((e.ev.mods & m.bit) != 0) out += std::string(m.name) + "+";
  }
  out += key_name(e.ev.vk);
  if (!e.ev.text.empty()) out += " " + quote(e.ev.text);
  return out;
}

std::variant<Recording, RecordingError> parse_recording(std::string_view text) {
  Recording rec;
  bool have_size = false, have_mode = false, ended = false;
  std::int64_t last = 0;
  int n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++n;
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return error(n, "the line is cut off (no line end)");
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (n == 1) {
      if (line.substr(0, 14) == "mzq recording ") {
        std::int64_t format = 0;
        if (number(line.substr(14), kRecordingFormat, &format) &&
            format >= kOldestRecordingFormat && line.substr(14) == std::to_string(format)) {
          rec.format = static_cast<int>(format);
          continue;
        }
        return RecordingError{
            1,
            "a recording of format " + std::string(line.substr(14)) + "; this mzq reads formats " +
                std::to_string(kOldestRecordingFormat) + " to " + std::to_string(kRecordingFormat),
            true};
      }
      return error(1, "not a recording of mzq (the first line should be \"" +
                          std::string(kRecordingHeader) + "\")");
    }
    if (n == 2) {
      if (line.substr(0, 5) != "game " || line.size() == 5)
        return error(2, "the second line should name the game's version (\"game v1.1\")");
      rec.game = std::string(line.substr(5));
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (ended) return error(n, "an entry after the end");
    for (char ch : line) {
      if (static_cast<unsigned char>(ch) < 0x20)
        return error(n, "a control character (texts write them as \\xHH)");
    }

    Fields f(line);
    Entry e;
    e.line = n;
    if (!number(f.word(), kMaxTime, &e.at))
      return error(n, "the line should start with a time in milliseconds");
    if (e.at < last)
      return error(n, "the time goes back (" + std::to_string(e.at) + " after " +
                          std::to_string(last) + ")");
    last = e.at;
    std::string_view what = f.word();
    std::int64_t a = 0, b = 0;
    if (what == "size") {
      e.kind = Entry::size;
      if (!number(f.word(), 10000, &a) || !number(f.word(), 10000, &b) || a == 0 || b == 0)
        return error(n, "a size is two numbers, columns and rows");
      e.cols = static_cast<int>(a);
      e.rows = static_cast<int>(b);
      have_size = true;
    } else if (what == "mode") {
      e.kind = Entry::mode;
      std::string_view m = f.word();
      if (m != "kitty" && m != "legacy") return error(n, "the mode is kitty or legacy");
      e.kitty = m == "kitty";
      have_mode = true;
    } else if (what == "clock") {
      e.kind = Entry::clock;
      if (!number(f.word(), kMaxTime, &e.seconds))
        return error(n, "a clock reading is a number of seconds");
    } else if (what == "end") {
      e.kind = Entry::end;
      ended = true;
    } else {
      const KindName* kind = nullptr;
      for (const KindName& k : kKinds) {
        if (what == k.name) kind = &k;
      }
      if (kind == nullptr)
        return error(n, "unknown entry \"" + std::string(what) +
                            "\" (size, mode, clock, end, or a key event: press, repeat, "
                            "release, glyph, focus-in, focus-out)");
      e.kind = Entry::key;
      e.ev.kind = kind->kind;
      bool focus = kind->kind == KeyEvent::focus_in || kind->kind == KeyEvent::focus_out;
      if (!focus) {
        std::string_view token = f.word();
        if (!parse_key(token, &e.ev)) return error(n, "unknown key \"" + std::string(token) + "\"");
        if (f.quoted()) {
          std::string why;
          if (!f.text(&e.ev.text, &why)) return error(n, why);
        }
        if (kind->kind == KeyEvent::glyph && e.ev.text.empty())
          return error(n, "a glyph needs its text");
      }
      if (!have_size || !have_mode) return error(n, "a key before the terminal's size and mode");
    }
    if (!f.at_end()) return error(n, "more on the line than " + std::string(what) + " takes");
    rec.entries.push_back(std::move(e));
  }
  if (n < 2) return error(n + 1, "the recording stops before the game's version");
  rec.lines = n;
  return rec;
}

}  // namespace mzq
