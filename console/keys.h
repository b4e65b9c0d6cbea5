// The key decoder: terminal input bytes in, key events out. A pure state
// machine (no clock, no I/O), so every sequence can be tested and fuzzed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mzq {

// Key codes: digits are '0'..'9', letters 'A'..'Z' (upper case), and the
// other keys as Windows numbers its virtual keys.
constexpr int kKeyBack = 0x08;
constexpr int kKeyTab = 0x09;
constexpr int kKeyClear = 0x0c;
constexpr int kKeyReturn = 0x0d;
constexpr int kKeyShift = 0x10;
constexpr int kKeyControl = 0x11;
constexpr int kKeyAlt = 0x12;
constexpr int kKeyCapsLock = 0x14;
constexpr int kKeyEscape = 0x1b;
constexpr int kKeySpace = 0x20;
constexpr int kKeyPageUp = 0x21;
constexpr int kKeyPageDown = 0x22;
constexpr int kKeyEnd = 0x23;
constexpr int kKeyHome = 0x24;
constexpr int kKeyLeft = 0x25;
constexpr int kKeyUp = 0x26;
constexpr int kKeyRight = 0x27;
constexpr int kKeyDown = 0x28;
constexpr int kKeyInsert = 0x2d;
constexpr int kKeyDelete = 0x2e;
constexpr int kKeySuper = 0x5b;
constexpr int kKeyF1 = 0x70;  // F1..F12 are 0x70..0x7b
constexpr int kKeyNumLock = 0x90;
constexpr int kKeyScrollLock = 0x91;

// Modifier bits, as the kitty protocol numbers them (its value minus one).
constexpr unsigned kModShift = 1;
constexpr unsigned kModAlt = 2;
constexpr unsigned kModCtrl = 4;
constexpr unsigned kModSuper = 8;

// How a terminal reports keys: press_only, a legacy one (one press event per
// key, Control, Shift and Alt its modifiers); held, one that reports releases
// too (the kitty keyboard protocol, the Windows console, the browser), so the
// held set is known. A recording names them "legacy" and "kitty".
enum class KeyModel { press_only, held };

struct KeyEvent {
  enum Kind {
    press,        // a key went down (every key of a legacy terminal is one)
    repeat,       // auto-repeat of a held key (kitty protocol only)
    release,      // a key went up (kitty protocol only)
    glyph,        // a typed glyph that is no key of the game (UTF-8 beyond ASCII)
    focus_in,     // the window got the focus
    focus_out,    // the window lost it: held keys may never be released
    kitty_reply,  // answer to the keyboard-protocol query; `value` holds the flags
    da_reply,     // answer to the device-attributes query
  };
  Kind kind = press;
  int vk = 0;         // virtual key; 0 for a key the game has no code for
  unsigned mods = 0;  // kMod* bits held with the key
  std::string text;   // what the key types (UTF-8), "" when it types nothing
  int value = 0;

  bool ctrl() const { return (mods & kModCtrl) != 0; }
  bool is_key() const { return kind == press || kind == repeat || kind == release; }
  bool operator==(const KeyEvent&) const = default;
};

// Keys that only modify others: they never end a key wait on their own.
bool is_modifier_key(int vk);

class KeyDecoder {
 public:
  // The longest sequence kept; longer ones are dropped at their final byte.
  static constexpr std::size_t kMaxSequence = 64;

  // One input byte; appends the events it completes to `out`.
  void feed(unsigned char byte, std::vector<KeyEvent>& out);
  // No byte came for a while: a pending Escape is a key of its own, any other
  // unfinished sequence is dropped. Always back to the ground state.
  void timeout(std::vector<KeyEvent>& out);

  bool idle() const { return state_ == ground; }
  // A lone Escape that may still start a sequence (wants the short timeout).
  bool escape_pending() const { return state_ == escape; }
  std::size_t buffered() const { return buf_.size(); }

 private:
  // string: the body of a DCS, OSC, APC, PM or SOS string, kept nowhere;
  // string_escape: an Escape in one (ST when a backslash follows).
  enum State { ground, escape, csi, ss3, utf8, string, string_escape };
  void ground_byte(unsigned char byte, std::vector<KeyEvent>& out);
  void escape_byte(unsigned char byte, std::vector<KeyEvent>& out);
  void sequence_byte(unsigned char byte, std::vector<KeyEvent>& out);
  void string_byte(unsigned char byte, std::vector<KeyEvent>& out);
  void utf8_byte(unsigned char byte, std::vector<KeyEvent>& out);
  void dispatch_csi(char final_byte, std::vector<KeyEvent>& out);
  void dispatch_ss3(char final_byte, std::vector<KeyEvent>& out);
  void reset();

  State state_ = ground;
  std::string buf_;  // parameter bytes of a sequence, or the bytes of a glyph
  bool overflow_ = false;
  std::size_t utf8_need_ = 0;
  unsigned alt_ = 0;  // an Escape before a plain key means Alt
};

}  // namespace mzq
