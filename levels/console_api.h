// The names the game is written with: the Windows console calls it was
// written against (GetStdHandle, GetAsyncKeyState, Sleep, MessageBoxA, ...)
// over the current Console, and the game's own helpers (the chords, the
// logo, the typewriter). For levels/ and hub/ only; the back ends know
// nothing of these names.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keys.h"
#include "console/tr.h"

namespace mzq {

// Virtual-key codes: digits are '0'..'9', letters 'A'..'Z' (upper case).
constexpr int VK_CONTROL = kKeyControl;
constexpr int STD_OUTPUT_HANDLE = -11;
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;

// The console output handle: an opaque pointer to a console, which text is
// written through with <<.
class Handle {
 public:
  Handle() = default;
  explicit Handle(Console* con) : con_(con) {}
  Console* get() const { return con_; }
  explicit operator bool() const { return con_ != nullptr; }
  bool operator==(const Handle&) const = default;

 private:
  Console* con_ = nullptr;
};
using HWND = Handle;  // the console window; only owns the message box

const Handle& operator<<(const Handle& h, std::string_view text);
const Handle& operator<<(const Handle& h, const char* text);
const Handle& operator<<(const Handle& h, const std::string& text);
const Handle& operator<<(const Handle& h, char ch);
const Handle& operator<<(const Handle& h, long long n);
inline const Handle& operator<<(const Handle& h, int n) { return h << static_cast<long long>(n); }
inline const Handle& operator<<(const Handle& h, long n) { return h << static_cast<long long>(n); }

struct CONSOLE_CURSOR_INFO {
  unsigned dwSize;
  bool bVisible;
};

// Platform operations, under the names the game is written with.
Handle GetStdHandle(int which);
HWND GetConsoleWindow();
void SetConsoleTextAttribute(Handle h, int attr);
void SetConsoleCursorInfo(Handle h, const CONSOLE_CURSOR_INFO* info);
short GetAsyncKeyState(int vk);
void Sleep(std::int64_t ms);
std::int64_t clock_seconds();  // of the current console
int MessageBoxA(HWND owner, std::string_view text, std::string_view caption, unsigned style);

// A key is down: the high bit of GetAsyncKeyState.
inline bool down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }
// Takes input that has arrived, for tests that do not wait for a key.
void poll();

// One run of a fixed screen: its colour, its text (with the line ends it
// holds) and what follows it as it stands (line ends, a mark shown already).
struct Line {
  int color;  // -1 keeps the colour in force
  Msgid text;
  std::string_view after = {};
};
// A fixed screen's runs in order, each in its colour and translated, so a
// screen reads as its table.
void lines(Handle h, std::initializer_list<Line> runs);

// Console primitives.
void colorclear(Handle h);
void pause();
void wait(double seconds);
void cls();
void qd(HWND owner);
void cinclear();

// Key chords: Control and a letter.
bool Ctrl_E();
bool exit();
bool GUN_W();
bool GUN_A();
bool GUN_S();
bool GUN_D();

void logo(Handle h);

// Typewriter for story texts, translated here: a blank is a line end, "*" a
// 2 s pause.
void print(Msgid story, Handle h);

}  // namespace mzq
