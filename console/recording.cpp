/*
 * Writes and reads the text form of a recording: two heading lines, then one timed entry a line.
 * format_entry() turns an entry into its line, and RecordingReader takes lines back apart,
 * checking order and syntax and stopping at the first error with its line number.
 * check_recording() reads a source through once without keeping its entries; a RecordingCursor
 * then opens the source again and hands entries out one at a time, reading no further than the
 * check counted. parse_recording() instead keeps all the entries in memory.
 */
#include "console/recording.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "console/text.h"
#include "console/tr.h"

namespace mzq {

namespace {

// Longer than any session can be, small enough that sums never overflow.
constexpr std::int64_t kMaxTime = 1'000'000'000'000;

struct Named {
  int vk;
  std::string_view name;
};
// Searched in both directions, by key_name() and key_from_name(), so a code and its name must each
// stand here once. Letters, digits and F1 to F12 are worked out in those functions instead.
// Changing a name makes recordings that use the old one unreadable.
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
  std::string_view name;
};
// The order here is the order in which format_entry() writes modifiers; parse_key() takes them in
// any order.
constexpr Mod kMods[] = {
    {kModCtrl, "ctrl"}, {kModShift, "shift"}, {kModAlt, "alt"}, {kModSuper, "super"}};

struct KindName {
  KeyEvent::Kind kind;
  std::string_view name;
};
// The terminal's replies (kitty_reply, da_reply) have no name here, so no entry can be read as
// one.
constexpr KindName kKinds[] = {
    {KeyEvent::press, "press"},       {KeyEvent::repeat, "repeat"},
    {KeyEvent::release, "release"},   {KeyEvent::glyph, "glyph"},
    {KeyEvent::focus_in, "focus-in"}, {KeyEvent::focus_out, "focus-out"}};

// The inverse of Fields::text(). Control bytes must be escaped because the reader refuses a raw
// one below 0x20, and a raw line feed would split the entry: Escape becomes \x1b. Bytes of UTF-8
// beyond ASCII pass unchanged.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xe4 would be negative, pass
    // the test for less than 0x20 and be escaped.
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

  // Skips blanks first, so trailing blanks on a line are no error. Only the space character counts
  // as a blank.
  bool at_end() {
    skip();
    return pos_ >= line_.size();
  }
  // To be asked before text(), which steps over the opening quote without looking at it.
  bool quoted() {
    skip();
    return pos_ < line_.size() && line_[pos_] == '"';
  }
  // Empty at the end of the line, which number() and the name lookups refuse, so a missing field
  // is reported like a bad one. The view points into the line and lives no longer than it does.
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
      // A backslash as the last byte leaves the loop and is reported as a missing closing quote.
      if (pos_ >= line_.size()) break;
      char esc = line_[pos_++];
      if (esc == '"' || esc == '\\') {
        *out += esc;
      } else if (esc == 'x' && pos_ + 2 <= line_.size() && hex_digit(line_[pos_]) >= 0 &&
                 hex_digit(line_[pos_ + 1]) >= 0) {
        *out += static_cast<char>(hex_digit(line_[pos_]) * 16 + hex_digit(line_[pos_ + 1]));
        // Both digits were checked to lie inside the line before they were read. For \x1b they
        // give 1 * 16 + 11 = 27.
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
  // 13 digits are just enough for kMaxTime, and no number that short can overflow 64 bits, so the
  // range test below is enough.
  if (word.empty() || word.size() > 13) return false;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // The whole word has to be digits: "12x" stops from_chars early and is refused. Leading zeros
  // pass, so "007" is 7; start() compares the text as well where that matters.
  if (ec != std::errc() || end != word.data() + word.size() || v < 0 || v > max) return false;
  *out = v;
  return true;
}

// "ctrl+shift+W": the modifiers and the key.
bool parse_key(std::string_view token, KeyEvent* ev) {
  // Each turn takes one modifier off the front. "ctrl+shift+W" sets 4, then 1, so mods is 5 and
  // "W" is left for key_from_name(). A modifier given twice is refused, as its bit is already set.
  // On failure `ev` may be partly filled; next() then discards the entry.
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

// Each kind of entry after its time and name: "" when it is sound, else what
// is wrong with it.

std::string size_entry(Fields& f, Entry* e) {
  e->kind = Entry::size;
  std::int64_t a = 0, b = 0;
  // The columns are read first, as || evaluates left to right. Zero is refused here because
  // number() lets it through; both sizes are thus 1 to 10000.
  if (!number(f.word(), 10000, &a) || !number(f.word(), 10000, &b) || a == 0 || b == 0)
    return "a size is two numbers, columns and rows";
  e->cols = static_cast<int>(a);
  e->rows = static_cast<int>(b);
  return "";
}

std::string mode_entry(Fields& f, Entry* e) {
  e->kind = Entry::mode;
  std::string_view m = f.word();
  if (m != "kitty" && m != "legacy") return "the mode is kitty or legacy";
  e->model = m == "kitty" ? KeyModel::held : KeyModel::press_only;
  return "";
}

std::string clock_entry(Fields& f, Entry* e) {
  e->kind = Entry::clock;
  if (!number(f.word(), kMaxTime, &e->seconds)) return "a clock reading is a number of seconds";
  return "";
}

std::string update_entry(Fields& f, Entry* e) {
  e->kind = Entry::update;
  // The quote is what tells a line that was read from the two bare words, so a check that read the
  // text failed is written "failed" in quotes and stays distinct.
  if (f.quoted()) {
    std::string why;
    e->check.outcome = UpdateCheck::read;
    if (!f.text(&e->check.line, &why)) return why;
    return "";
  }
  std::string_view how = f.word();
  if (how == "failed") {
    e->check.outcome = UpdateCheck::failed;
  } else if (how == "timeout") {
    e->check.outcome = UpdateCheck::timed_out;
  } else {
    return "an update check gives a quoted text, failed or timeout";
  }
  return "";
}

// A key event: its kind named `what`, its key and the text it types.
std::string key_entry(std::string_view what, Fields& f, Entry* e) {
  const KindName* kind = nullptr;
  for (const KindName& k : kKinds) {
    if (what == k.name) kind = &k;
  }
  if (kind == nullptr)
    return "unknown entry \"" + std::string(what) +
           "\" (size, mode, clock, update, end, event, or a key event: press, repeat, "
           "release, glyph, focus-in, focus-out)";
  e->kind = Entry::key;
  e->ev.kind = kind->kind;
  // Focus changes carry no key; anything that follows on the line is caught by the at_end() test
  // in next().
  if (kind->kind == KeyEvent::focus_in || kind->kind == KeyEvent::focus_out) return "";
  std::string_view token = f.word();
  if (!parse_key(token, &e->ev)) return "unknown key \"" + std::string(token) + "\"";
  if (f.quoted()) {
    std::string why;
    if (!f.text(&e->ev.text, &why)) return why;
  }
  // A glyph still needs a key word before its text, usually none, as in: glyph none "é". Without
  // its text such an entry would say nothing.
  if (kind->kind == KeyEvent::glyph && e->ev.text.empty()) return "a glyph needs its text";
  return "";
}

}  // namespace

// The inverse of key_from_name() for codes from 0 to 0xff. A code with no name of its own becomes
// two hex digits, such as 0x5d; higher bits are cut off.
std::string key_name(int vk) {
  for (const Named& n : kNames) {
    if (n.vk == vk) return std::string(n.name);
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
  // The number may be 1 to 12: "F5" gives 0x70 + 5 - 1 = 0x74. A lone "F" was already taken as the
  // letter above.
  std::int64_t n = 0;
  if (name.size() >= 2 && name[0] == 'F' && number(name.substr(1), 12, &n) && n >= 1)
    return kKeyF1 + static_cast<int>(n) - 1;
  // Hex is accepted for a key that has a name too: "0x0d" is read as Return and written back as
  // "Return".
  if (name.size() == 4 && name.substr(0, 2) == "0x" && hex_digit(name[2]) >= 0 &&
      hex_digit(name[3]) >= 0)
    return hex_digit(name[2]) * 16 + hex_digit(name[3]);
  return -1;
}

// Accepts a name and then key=value fields with exactly one blank between words, as in "save
// slot=2". Two blanks in a row, or one at either end, make an empty word and fail, as does an
// empty text.
bool is_event_text(std::string_view text) {
  auto word_char = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '-';
  };
  bool first = true;
  for (;;) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    const std::size_t eq = word.find('=');
    // The name stands alone; each field after it is key=value, neither empty.
    if (first ? eq != std::string_view::npos
              : eq == std::string_view::npos || eq == 0 || eq + 1 == word.size())
      return false;
    if (word.empty()) return false;
    // Only the first = is exempt, so a second one in the same word fails as no word character. In
    // the name, eq is npos and matches no index.
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (i != eq && !word_char(word[i])) return false;
    }
    if (blank == std::string_view::npos) return true;
    text.remove_prefix(blank + 1);
    first = false;
  }
}

// The lines a recording opens with, each with its line end. The language goes in as an entry at 0
// ms, where next() insists on having it; with an empty `lang` there is no such line.
std::string recording_start(std::string_view game_version, std::string_view lang) {
  std::string out = std::string(kRecordingHeader) + "\ngame " + std::string(game_version) + "\n";
  if (!lang.empty()) out += "0 lang " + std::string(lang) + "\n";
  return out;
}

// Like format_entry(), gives the line without its end. The reader takes a cut as the close of the
// recording: it notes the line in capped_ and refuses entries after it.
std::string cut_entry(std::int64_t at) { return std::to_string(at) + " cut"; }

// Must stay in step with next() and the *_entry functions, which read these lines back. A press of
// W with Control and Shift at 1500 ms becomes "1500 press ctrl+shift+W", followed by the quoted
// text if it types any.
std::string format_entry(const Entry& e) {
  std::string out = std::to_string(e.at) + " ";
  switch (e.kind) {
    case Entry::size:
      return out + "size " + std::to_string(e.cols) + " " + std::to_string(e.rows);
    case Entry::mode:
      return out + "mode " + (e.model == KeyModel::held ? "kitty" : "legacy");
    case Entry::clock:
      return out + "clock " + std::to_string(e.seconds);
    case Entry::update:
      switch (e.check.outcome) {
        case UpdateCheck::read:
          return out + "update " + quote(e.check.line);
        case UpdateCheck::timed_out:
          return out + "update timeout";
        case UpdateCheck::failed:
          break;
      }
      return out + "update failed";
    case Entry::end:
      return out + "end";
    case Entry::event:
      return out + "event " + e.text;
    case Entry::key:
      break;
  }
  std::string_view kind = "press";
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

// ---- reading ----

namespace {

// A recording already in memory.
class TextBuf : public std::streambuf {
 public:
  explicit TextBuf(std::shared_ptr<const std::string> text) : text_(std::move(text)) {
    // setg() wants a non-const pointer, but the buffer is given no put area, so the shared text is
    // only read. The shared_ptr held here keeps these pointers valid.
    char* p = const_cast<char*>(text_->data());
    setg(p, p, p + text_->size());
  }

 private:
  std::shared_ptr<const std::string> text_;
};

constexpr std::size_t kReadChunk = 64 * 1024;
// After the length test in read_line() at most kMaxRecordingLine + 1 bytes are pending, so the
// buffer has room for more. Without that room the read would be taken for the end of the input.
static_assert(kReadChunk > kMaxRecordingLine + 2);

}  // namespace

// Each call of the source gives a new buffer at the start of the same shared text, so a check and
// a later replay do not disturb each other.
RecordingSource text_source(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return [shared] { return std::make_unique<TextBuf>(shared); };
}

RecordingSource file_source(std::string path) {
  return [path]() -> std::unique_ptr<std::streambuf> {
    auto file = std::make_unique<std::filebuf>();
    // Binary, so that line ends arrive as they are in the file and the byte counts hold on Windows
    // too. A file that cannot be opened gives null, which the reader treats as empty input.
    if (!file->open(path, std::ios::in | std::ios::binary)) return nullptr;
    return file;
  };
}

RecordingReader::RecordingReader(std::unique_ptr<std::streambuf> in, std::uint64_t limit)
    : in_(std::move(in)), limit_(limit), buf_(kReadChunk) {}

bool RecordingReader::fail(int line, std::string what, bool version) {
  // The message may quote the file, and it goes to a terminal.
  error_ = RecordingError{line, escape_controls(what), version};
  return false;
}

// The next whole line, without its end; false at the end of the input (a
// last line without an end is noted in cut_) or at a line too long.
bool RecordingReader::read_line(std::string_view* line) {
  // The line handed out is a view into buf_. The next call may move or refill the buffer, so it
  // has to be used or copied before then.
  for (;;) {
    const char* from = buf_.data() + pos_;
    if (const void* nl = std::memchr(from, '\n', len_ - pos_)) {
      std::size_t n = static_cast<const char*>(nl) - from;
      ++line_;
      // A CR before the line end is no part of the line.
      if (n > kMaxRecordingLine + (n > 0 && from[n - 1] == '\r' ? 1 : 0))
        return fail(line_,
                    "the line is longer than " + std::to_string(kMaxRecordingLine) + " bytes");
      *line = std::string_view(from, n);
      pos_ += n + 1;
      bytes_ += n + 1;
      return true;
    }
    // One byte over the limit is still allowed without a line end, since it may be the CR of a
    // line of full length.
    if (len_ - pos_ > kMaxRecordingLine + 1)
      return fail(line_ + 1,
                  "the line is longer than " + std::to_string(kMaxRecordingLine) + " bytes");
    // Moves the unfinished line to the front so that the rest of it can be read in behind; the
    // ranges may overlap, hence memmove.
    std::memmove(buf_.data(), from, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
    if (eof_ || !in_) {
      // A last line without its end is dropped and noted, not reported as an error, so a recording
      // broken off in the middle of a line can still be read up to there.
      if (len_ > 0) cut_ = line_ + 1;
      len_ = 0;
      return false;
    }
    // Never asks for more than `limit` in total; once that is used up, room is 0 and this counts
    // as the end of the input.
    std::uint64_t room = std::min<std::uint64_t>(buf_.size() - len_, limit_ - pulled_);
    std::streamsize got =
        room == 0 ? 0 : in_->sgetn(buf_.data() + len_, static_cast<std::streamsize>(room));
    if (got <= 0) {
      eof_ = true;
    } else {
      len_ += static_cast<std::size_t>(got);
      pulled_ += static_cast<std::uint64_t>(got);
    }
  }
}

bool RecordingReader::start() {
  std::string_view line;
  if (!read_line(&line)) {
    // read_line() is false both at the end and on a line that is too long; the second has already
    // set its own error, which must not be overwritten.
    if (error_) return false;
    return fail(1, "the recording stops before the game's version");
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view prefix = "mzq recording ";
  if (line.substr(0, prefix.size()) != prefix)
    return fail(1, "not a recording of mzq (the first line should be \"" +
                       std::string(kRecordingHeader) + "\")");
  std::int64_t v = 0;
  std::string_view number_text = line.substr(prefix.size());
  // Comparing with the number written out again admits one spelling per format: "03" has the value
  // 3 but is refused.
  if (!number(number_text, kRecordingFormat, &v) || v < kOldestRecordingFormat ||
      number_text != std::to_string(v))
    return fail(1,
                "a recording of format " + std::string(number_text) + "; this mzq reads formats " +
                    std::to_string(kOldestRecordingFormat) + " to " +
                    std::to_string(kRecordingFormat),
                true);
  version_ = static_cast<int>(v);
  if (!read_line(&line)) {
    if (error_) return false;
    return fail(2, "the recording stops before the game's version");
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) != "game " || line.size() == 5)
    return fail(2, "the second line should name the game's version (\"game v1.1\")");
  for (char ch : line) {  // it is shown in messages, and written back as it was read
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
      return fail(2, "a control character in the game's version");
  }
  game_ = std::string(line.substr(5));
  return true;
}

bool RecordingReader::next(Entry* out) {
  std::string_view line;
  for (;;) {
    // False with no error set is the plain end of the recording, so callers have to look at
    // error() to tell the two apart.
    if (!read_line(&line)) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != '#') break;
  }
  const int n = line_;
  // Tested after blank lines and comments were skipped, so those may still follow an end or a cut.
  if (ended_) return fail(n, "an entry after the end");
  for (char ch : line) {
    if (static_cast<unsigned char>(ch) < 0x20)
      return fail(n, "a control character (texts write them as \\xHH)");
  }

  Fields f(line);
  Entry e;
  e.line = n;
  if (!number(f.word(), kMaxTime, &e.at))
    return fail(n, "the line should start with a time in milliseconds");
  // Equal times are allowed: several entries may share one millisecond, and their order in the
  // file then counts.
  if (e.at < last_)
    return fail(
        n, "the time goes back (" + std::to_string(e.at) + " after " + std::to_string(last_) + ")");
  last_ = e.at;
  std::string_view what = f.word();
  // True for the first entry of whatever kind; a language further down is refused even at 0 ms.
  const bool first = !entered_;
  entered_ = true;
  // In formats before 3 these words are not known and fall through to key_entry(), which reports
  // them as unknown entries.
  if (version_ >= 3 && (what == "lang" || what == "cut")) {
    if (what == "lang") {
      std::string_view code = f.word();
      if (!first || e.at != 0) return fail(n, "the language comes first, at 0 ms");
      std::optional<Lang> lang = parse_lang(code);
      if (!lang || about(*lang).texts == Texts::pseudo)
        return fail(n, "the language is " + lang_choices());
      lang_ = std::string(code);
    } else {
      capped_ = n;
      ended_ = true;
    }
    if (!f.at_end()) return fail(n, "more on the line than " + std::string(what) + " takes");
    // The nesting stays shallow: a language is accepted only as the first entry, and after a cut
    // any further entry is an error.
    return next(out);  // neither is an entry the game takes
  }
  std::string why;
  if (what == "size") {
    why = size_entry(f, &e);
    have_size_ = have_size_ || why.empty();
  } else if (what == "mode") {
    why = mode_entry(f, &e);
    have_mode_ = have_mode_ || why.empty();
  } else if (what == "clock") {
    why = clock_entry(f, &e);
  } else if (what == "update") {
    why = update_entry(f, &e);
  } else if (what == "end") {
    e.kind = Entry::end;
    ended_ = true;
  } else if (what == "event" && version_ >= 4) {
    // The rest of the line, as it was written.
    e.kind = Entry::event;
    // The time before it is digits, so the first match is the entry's name; 6 covers "event" and
    // one blank. In "1500 event save slot=2" it is found at 5 and the text starts at 11. With
    // nothing after the name, `from` can pass the end of the line, so the size is tested before
    // substr().
    const std::size_t from = line.find("event") + 6;
    e.text = from <= line.size() ? std::string(line.substr(from)) : std::string();
    if (!is_event_text(e.text))
      why = "an event is a name and key=value fields, of letters, digits, _ and -";
    *out = std::move(e);
    // Returns here because `f` has read no further than the name, and the at_end() test below
    // would reject the text.
    if (!why.empty()) return fail(n, why);
    return true;
  } else {
    why = key_entry(what, f, &e);
    // Focus changes come through here as well, so they too need a size and a mode before them.
    // Clock readings, update checks and events do not.
    if (why.empty() && (!have_size_ || !have_mode_))
      why = "a key before the terminal's size and mode";
  }
  if (!why.empty()) return fail(n, why);
  if (!f.at_end()) return fail(n, "more on the line than " + std::string(what) + " takes");
  *out = std::move(e);
  return true;
}

// Reads through to the end, so an error on the last line is found before anything is replayed. A
// cut or a missing end is no error; both are told in the result.
std::variant<RecordingInfo, RecordingError> check_recording(const RecordingSource& source) {
  RecordingReader reader(source());
  if (!reader.start()) return *reader.error();
  RecordingInfo info;
  info.version = reader.version();
  info.game = reader.game();
  Entry e;
  bool have_mode = false;
  while (reader.next(&e)) {
    // The index of the key among the entries, counted from 0, so it is taken before `entries` goes
    // up. Language and cut lines are not counted, as next() does not hand them out.
    if (e.kind == Entry::key) info.last_key = info.entries;
    if (e.kind == Entry::mode && !have_mode) {
      info.model = e.model;
      have_mode = true;
    }
    info.end_at = e.at;
    info.end_line = e.line;
    // Overwritten by each entry, so it ends up true only when the last one is an end.
    info.ended = e.kind == Entry::end;
    ++info.entries;
  }
  if (reader.error()) return *reader.error();
  info.lines = reader.lines();
  info.bytes = reader.bytes();
  info.cut = reader.cut();
  info.capped = reader.capped();
  info.lang = reader.lang();
  return info;
}

// `info` should come from check_recording() on the same source. Its byte count covers whole lines
// only, so a broken last line, or anything added to the file since, is not read.
RecordingCursor::RecordingCursor(const RecordingSource& source, const RecordingInfo& info)
    : reader_(source(), info.bytes) {
  done_ = !reader_.start();
}

// Reads an entry only when none is waiting, so repeated calls give the same one until it is
// popped. Null means that the reader has stopped, and it stays null.
const Entry* RecordingCursor::peek() {
  if (!have_ && !done_) {
    have_ = reader_.next(&next_);
    done_ = !have_;
  }
  return have_ ? &next_ : nullptr;
}

// Entries of other kinds on the way are popped for good, so a cursor used for one kind cannot
// serve another as well. The entry found is left waiting.
const Entry* RecordingCursor::find(Entry::Kind kind) {
  for (;;) {
    const Entry* e = peek();
    if (e == nullptr || e->kind == kind) return e;
    pop();
  }
}

// Normally each call takes the next reading, whatever `now` is, and gives nothing once they run
// out. With repeats left out, a reading is taken only when its time has come, else the last one
// holds: with 100 recorded at 0 ms and 105 at 5000 ms, calls at 0, 3000 and 5000 ms give 100, 100
// and 105.
std::optional<std::int64_t> ClockReadings::read(std::int64_t now) {
  if (const Entry* e = cursor_.find(Entry::clock);
      e != nullptr && (!repeats_left_out_ || e->at <= now)) {
    last_ = e->seconds;
    cursor_.pop();
    return last_;
  }
  if (repeats_left_out_) return last_;
  return std::nullopt;
}

// Applies the same rules as check_recording(), as both go through the reader, but memory grows
// with the number of entries. On an error the entries read so far are discarded.
std::variant<Recording, RecordingError> parse_recording(std::string_view text) {
  RecordingReader reader(text_source(std::string(text))());
  if (!reader.start()) return *reader.error();
  Recording rec;
  rec.version = reader.version();
  rec.game = reader.game();
  Entry e;
  while (reader.next(&e)) rec.entries.push_back(std::move(e));
  if (reader.error()) return *reader.error();
  rec.lines = reader.lines();
  rec.cut = reader.cut();
  rec.capped = reader.capped();
  rec.lang = reader.lang();
  return rec;
}

}  // namespace mzq
