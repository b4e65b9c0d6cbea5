// The key decoder: legacy bytes, CSI/SS3 sequences, kitty key events, UTF-8.
#include "console/keys.h"

namespace mzq {

namespace {

KeyEvent key(int vk, unsigned mods = 0, std::string text = {}) {
  KeyEvent e;
  e.vk = vk;
  e.mods = mods;
  e.text = std::move(text);
  return e;
}

std::string encode_utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

bool printable(long cp) {
  return cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp < 0xa0) &&
         !(cp >= 0xd800 && cp <= 0xdfff) && !(cp >= 0xe000 && cp <= 0xf8ff) && cp <= 0x10ffff;
}

// A legacy printable ASCII byte as a key.
KeyEvent ascii_key(unsigned char b, unsigned mods) {
  std::string text = mods == 0 ? std::string(1, static_cast<char>(b)) : std::string();
  if (b >= 'a' && b <= 'z') return key(b - 'a' + 'A', mods, text);
  if (b >= 'A' && b <= 'Z') return key(b, mods | kModShift, text);
  if (b >= '0' && b <= '9') return key(b, mods, text);
  if (b == ' ') return key(kKeySpace, mods, text);
  return key(0, mods, text);
}

// Parameters of a sequence: fields split by ';', sub-fields by ':'; -1 where
// a number is left out.
using Params = std::vector<std::vector<long>>;

Params parse_params(const std::string& s) {
  Params p(1, std::vector<long>(1, -1));
  for (char ch : s) {
    if (ch == ';') {
      p.emplace_back(1, -1);
    } else if (ch == ':') {
      p.back().push_back(-1);
    } else if (ch >= '0' && ch <= '9') {
      long& v = p.back().back();
      if (v < 0) v = 0;
      if (v < 10'000'000) v = v * 10 + (ch - '0');
    }
  }
  return p;
}

long param(const Params& p, std::size_t field, std::size_t sub, long fallback) {
  if (field >= p.size() || sub >= p[field].size() || p[field][sub] < 0) return fallback;
  return p[field][sub];
}

// The modifier field of a sequence (1 + bits; caps and num lock ignored) and
// its event type (1 press, 2 repeat, 3 release).
unsigned mods_of(const Params& p, std::size_t field) {
  long m = param(p, field, 0, 1);
  if (m < 1) m = 1;
  unsigned bits = static_cast<unsigned>(m - 1);
  return bits & (kModShift | kModAlt | kModCtrl | kModSuper);
}

KeyEvent::Kind kind_of(const Params& p, std::size_t field) {
  switch (param(p, field, 1, 1)) {
    case 2:
      return KeyEvent::repeat;
    case 3:
      return KeyEvent::release;
    default:
      return KeyEvent::press;
  }
}

// Virtual keys of the kitty functional codes (and the few control codes a
// key reports as its own); letters, digits and the keypad digits are ranges.
struct CodeKey {
  long code;
  int vk;
};
constexpr CodeKey kCodeKeys[] = {
    {8, kKeyBack},        {127, kKeyBack},     {9, kKeyTab},          {13, kKeyReturn},
    {27, kKeyEscape},     {32, kKeySpace},     {57358, kKeyCapsLock}, {57359, kKeyScrollLock},
    {57360, kKeyNumLock}, {57414, kKeyReturn}, {57417, kKeyLeft},     {57418, kKeyRight},
    {57419, kKeyUp},      {57420, kKeyDown},   {57421, kKeyPageUp},   {57422, kKeyPageDown},
    {57423, kKeyHome},    {57424, kKeyEnd},    {57425, kKeyInsert},   {57426, kKeyDelete},
    {57427, kKeyClear},   {57441, kKeyShift},  {57447, kKeyShift},    {57442, kKeyControl},
    {57448, kKeyControl}, {57443, kKeyAlt},    {57449, kKeyAlt},      {57444, kKeySuper},
    {57450, kKeySuper},
};

template <std::size_t N>
int find_code(const CodeKey (&table)[N], long code, int none) {
  for (const CodeKey& k : table) {
    if (k.code == code) return k.vk;
  }
  return none;
}

// Virtual key of a kitty key code (a Unicode code point or a functional key
// in the private-use range).
int vk_of_code(long code) {
  if (code >= 'a' && code <= 'z') return static_cast<int>(code - 'a' + 'A');
  if (code >= 'A' && code <= 'Z') return static_cast<int>(code);
  if (code >= '0' && code <= '9') return static_cast<int>(code);
  // The keypad digits play like the digit row, as they do on a legacy terminal.
  if (code >= 57399 && code <= 57408) return static_cast<int>('0' + (code - 57399));
  return find_code(kCodeKeys, code, 0);
}

// Final bytes of CSI and SS3 key sequences, and the numbers of CSI ... ~.
struct FinalKey {
  char final_byte;
  int vk;
  unsigned mods = 0;
};
constexpr FinalKey kCsiKeys[] = {
    {'A', kKeyUp},     {'B', kKeyDown},   {'C', kKeyRight},          {'D', kKeyLeft},
    {'E', kKeyClear},  {'F', kKeyEnd},    {'H', kKeyHome},           {'P', kKeyF1},
    {'Q', kKeyF1 + 1}, {'S', kKeyF1 + 3}, {'Z', kKeyTab, kModShift},
};
constexpr FinalKey kSs3Keys[] = {
    {'A', kKeyUp},     {'B', kKeyDown},   {'C', kKeyRight},  {'D', kKeyLeft},
    {'F', kKeyEnd},    {'H', kKeyHome},   {'M', kKeyReturn}, {'P', kKeyF1},
    {'Q', kKeyF1 + 1}, {'R', kKeyF1 + 2}, {'S', kKeyF1 + 3},
};
// F1..F12 are 11-15, 17-21, 23-24 (the gaps are historical).
constexpr CodeKey kTildeKeys[] = {
    {1, kKeyHome},     {2, kKeyInsert},  {3, kKeyDelete},  {4, kKeyEnd},      {5, kKeyPageUp},
    {6, kKeyPageDown}, {7, kKeyHome},    {8, kKeyEnd},     {11, kKeyF1},      {12, kKeyF1 + 1},
    {13, kKeyF1 + 2},  {14, kKeyF1 + 3}, {15, kKeyF1 + 4}, {17, kKeyF1 + 5},  {18, kKeyF1 + 6},
    {19, kKeyF1 + 7},  {20, kKeyF1 + 8}, {21, kKeyF1 + 9}, {23, kKeyF1 + 10}, {24, kKeyF1 + 11},
};

template <typename Table>
const FinalKey* find_final(const Table& table, char final_byte) {
  for (const FinalKey& k : table) {
    if (k.final_byte == final_byte) return &k;
  }
  return nullptr;
}

// What a kitty key code types when no text was reported with it.
std::string text_of_code(long code, long shifted, unsigned mods) {
  if ((mods & (kModCtrl | kModAlt | kModSuper)) != 0) return {};
  if (code >= 57399 && code <= 57416) {
    static constexpr char keypad[] = "0123456789./*-+\r=,";
    char ch = keypad[code - 57399];
    return ch == '\r' ? std::string() : std::string(1, ch);
  }
  long cp = code;
  if ((mods & kModShift) != 0) {
    if (shifted > 0) {
      cp = shifted;
    } else if (code >= 'a' && code <= 'z') {
      cp = code - 'a' + 'A';
    }
  }
  if (cp == 32) return " ";
  if (cp <= 32 || !printable(cp)) return {};
  return encode_utf8(static_cast<char32_t>(cp));
}

}  // namespace

bool is_modifier_key(int vk) {
  return vk == kKeyShift || vk == kKeyControl || vk == kKeyAlt || vk == kKeySuper ||
         vk == kKeyCapsLock || vk == kKeyNumLock || vk == kKeyScrollLock;
}

void KeyDecoder::reset() {
  state_ = ground;
  buf_.clear();
  overflow_ = false;
  utf8_need_ = 0;
  alt_ = 0;
}

void KeyDecoder::timeout(std::vector<KeyEvent>& out) {
  if (state_ == escape) out.push_back(key(kKeyEscape));
  reset();
}

// One byte, by the state it comes in (as FTXUI's parser, a function each).
void KeyDecoder::feed(unsigned char b, std::vector<KeyEvent>& out) {
  switch (state_) {
    case ground:
      ground_byte(b, out);
      return;
    case escape:
      escape_byte(b, out);
      return;
    case csi:
    case ss3:
      sequence_byte(b, out);
      return;
    case string:
      string_byte(b, out);
      return;
    case string_escape:
      if (b == '\\') {
        reset();  // ST
      } else {
        state_ = escape;  // a new sequence cuts the string short
        escape_byte(b, out);
      }
      return;
    case utf8:
      utf8_byte(b, out);
      return;
  }
}

void KeyDecoder::escape_byte(unsigned char b, std::vector<KeyEvent>& out) {
  if (b == '[') {
    state_ = csi;
  } else if (b == 'O') {
    state_ = ss3;
  } else if (b == 'P' || b == ']' || b == '_' || b == '^' || b == 'X') {
    state_ = string;  // DCS, OSC, APC, PM, SOS: replies and reports, never keys
  } else if (b == 0x1b) {
    out.push_back(key(kKeyEscape));  // the first was a lone Escape
  } else {
    state_ = ground;
    alt_ = kModAlt;  // Escape then a key: that key with Alt
    ground_byte(b, out);
  }
}

// A CSI or SS3 sequence: parameter bytes kept (up to kMaxSequence), the
// final byte dispatches it.
void KeyDecoder::sequence_byte(unsigned char b, std::vector<KeyEvent>& out) {
  if (b >= 0x20 && b <= 0x3f) {
    if (buf_.size() < kMaxSequence) {
      buf_ += static_cast<char>(b);
    } else {
      overflow_ = true;
    }
  } else if (b >= 0x40 && b <= 0x7e) {
    if (!overflow_) {
      if (state_ == csi) {
        dispatch_csi(static_cast<char>(b), out);
      } else {
        dispatch_ss3(static_cast<char>(b), out);
      }
    }
    reset();
  } else if (b == 0x1b) {
    reset();  // a new sequence cuts the broken one short
    state_ = escape;
  } else {
    reset();  // not part of a sequence: the sequence was broken
    ground_byte(b, out);
  }
}

// Bodies (base64, hex, names, UTF-8 titles, pasted text with its line ends)
// are not kept, so a string of any length is dropped in constant space; tabs
// and line ends in one are part of it. Any other control byte means the
// string was broken off; it counts as a key, so Ctrl+C is never swallowed by
// a string that does not end.
void KeyDecoder::string_byte(unsigned char b, std::vector<KeyEvent>& out) {
  if (b == 0x07) {
    reset();
  } else if (b == 0x1b) {
    state_ = string_escape;
  } else if (b >= 0x09 && b <= 0x0d) {
    // HT, LF, VT, FF, CR: format effectors, within the body
  } else if (b < 0x20) {
    reset();
    ground_byte(b, out);
  }
}

void KeyDecoder::utf8_byte(unsigned char b, std::vector<KeyEvent>& out) {
  bool ok = (b & 0xc0) == 0x80;
  if (ok && buf_.size() == 1) {  // no overlong forms, no surrogates, nothing past U+10FFFF
    auto lead = static_cast<unsigned char>(buf_[0]);
    ok = !(lead == 0xe0 && b < 0xa0) && !(lead == 0xed && b > 0x9f) &&
         !(lead == 0xf0 && b < 0x90) && !(lead == 0xf4 && b > 0x8f);
  }
  if (!ok) {
    reset();
    ground_byte(b, out);
    return;
  }
  buf_ += static_cast<char>(b);
  if (--utf8_need_ == 0) {
    KeyEvent e;
    e.kind = KeyEvent::glyph;
    e.text = buf_;
    e.mods = alt_;
    out.push_back(std::move(e));
    reset();
  }
}

void KeyDecoder::ground_byte(unsigned char b, std::vector<KeyEvent>& out) {
  unsigned alt = alt_;
  alt_ = 0;
  if (b == 0x1b) {
    state_ = escape;
  } else if (b == 0x0d || b == 0x0a) {
    out.push_back(key(kKeyReturn, alt));
  } else if (b == 0x09) {
    out.push_back(key(kKeyTab, alt));
  } else if (b == 0x08 || b == 0x7f) {
    out.push_back(key(kKeyBack, alt));
  } else if (b == 0x00) {
    out.push_back(key(kKeySpace, alt | kModCtrl));  // Ctrl+Space
  } else if (b <= 0x1a) {
    out.push_back(key('A' + b - 1, alt | kModCtrl));
  } else if (b < 0x20) {
    out.push_back(key(0, alt | kModCtrl));  // Ctrl with \ ] ^ _
  } else if (b < 0x80) {
    out.push_back(ascii_key(b, alt));
  } else if (b >= 0xc2 && b <= 0xf4) {
    state_ = utf8;
    buf_.assign(1, static_cast<char>(b));
    utf8_need_ = b < 0xe0 ? 1 : b < 0xf0 ? 2 : 3;
    alt_ = alt;
  }
  // Other bytes (stray continuation bytes, invalid leads) are dropped.
}

void KeyDecoder::dispatch_csi(char final_byte, std::vector<KeyEvent>& out) {
  char prefix = 0;
  std::string body = buf_;
  if (!body.empty() && (body[0] == '?' || body[0] == '<' || body[0] == '=' || body[0] == '>')) {
    prefix = body[0];
    body.erase(0, 1);
  }
  for (char ch : body) {
    if (!(ch >= '0' && ch <= '9') && ch != ';' && ch != ':') return;  // intermediates: not ours
  }
  Params p = parse_params(body);

  if (prefix == '?') {
    KeyEvent e;
    if (final_byte == 'u') {
      e.kind = KeyEvent::kitty_reply;
      e.value = static_cast<int>(param(p, 0, 0, 0));
      out.push_back(e);
    } else if (final_byte == 'c') {
      e.kind = KeyEvent::da_reply;
      out.push_back(e);
    }
    return;
  }
  if (prefix != 0) return;

  if (body.empty() && (final_byte == 'I' || final_byte == 'O')) {
    KeyEvent e;
    e.kind = final_byte == 'I' ? KeyEvent::focus_in : KeyEvent::focus_out;
    out.push_back(e);
    return;
  }

  int vk = -1;
  unsigned mods = mods_of(p, 1);
  KeyEvent::Kind kind = kind_of(p, 1);
  std::string text;
  if (final_byte == 'u') {
    long code = param(p, 0, 0, -1);
    if (code < 0) return;
    vk = vk_of_code(code);
    if (kind != KeyEvent::release) {
      if (p.size() > 2) {  // the text the key types, as code points
        for (long cp : p[2]) {
          if (cp > 0 && printable(cp)) text += encode_utf8(static_cast<char32_t>(cp));
        }
      } else {
        text = text_of_code(code, param(p, 0, 1, -1), mods);
      }
    }
  } else if (final_byte == '~') {
    vk = find_code(kTildeKeys, param(p, 0, 0, -1), -1);
    if (vk < 0) return;
  } else if (const FinalKey* k = find_final(kCsiKeys, final_byte)) {
    vk = k->vk;
    mods |= k->mods;
  } else {
    return;  // mouse reports, cursor reports, mode reports: not keys
  }
  KeyEvent e = key(vk, mods, std::move(text));
  e.kind = kind;
  out.push_back(std::move(e));
}

void KeyDecoder::dispatch_ss3(char final_byte, std::vector<KeyEvent>& out) {
  Params p = parse_params(buf_);
  unsigned mods = mods_of(p, 0);
  int vk = -1;
  std::string text;
  if (const FinalKey* k = find_final(kSs3Keys, final_byte)) {
    vk = k->vk;
  } else if (final_byte >= 'j' && final_byte <= 'y') {
    // The application keypad: j..y are * + , - . / and the digits.
    static constexpr char keypad[] = "*+,-./0123456789";
    char ch = keypad[final_byte - 'j'];
    vk = ch >= '0' && ch <= '9' ? ch : 0;
    text.assign(1, ch);
  } else {
    return;
  }
  out.push_back(key(vk, mods, std::move(text)));
}

}  // namespace mzq
