// The Windows console: the classic console API on a screen buffer of the
// game's own (the player's buffer comes back untouched), keys from the input
// records and the live key state, and one restore for every way out.
#include "platform/terminal.h"

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "console/line_editor.h"
#include "console/overlay.h"
#include "console/screen.h"
#include "platform/child.h"
#include "platform/windows/wintext.h"

namespace mzq {

namespace {

constexpr std::size_t kMaxQueue = 1024;  // keys typed ahead

struct Key {
  WORD vk;
  wchar_t ch;
  DWORD mods;
};

bool is_modifier(WORD vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

bool is_interrupt(const Key& k) {
  return k.vk == 'C' && (k.mods & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0 &&
         (k.mods & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) == 0;
}

// What the control handler (another thread) touches.
std::atomic<bool> g_interrupted{false};
HANDLE g_wake = nullptr;
class WinConsole;
std::atomic<WinConsole*> g_console{nullptr};

BOOL WINAPI on_control(DWORD event);

class WinConsole final : public Terminal {
 public:
  explicit WinConsole(Size min)
      : min_cols_(static_cast<SHORT>(min.cols)), min_rows_(static_cast<SHORT>(min.rows)) {}
  ~WinConsole() override { restore(); }

  bool start(std::string* error);

  void set_color(int attr) override { color_ = static_cast<WORD>(attr & 0x0f); }
  void write(std::string_view text) override;
  void clear() override;
  void show_cursor(bool visible) override;
  void flush() override;
  void wait_key() override;
  void poll_keys() override;
  bool key_down(int vk) override { return (::GetAsyncKeyState(vk) & 0x8000) != 0; }
  void sleep_ms(std::int64_t ms) override;
  std::int64_t now_ms() override;
  void message_box(std::string_view text, std::string_view caption) override;
  void restore() override;
  std::string to_locale(std::string_view utf8) const override {
    return from_utf8(utf8, ::GetConsoleOutputCP());
  }

  // Puts the console back; safe from the control handler's thread too.
  void give_back();

 protected:
  std::optional<std::string> read_line() override;

 private:
  void pump(DWORD timeout_ms);
  void take_chord(const Key& first);
  void check_interrupt() const {
    if (g_interrupted.load()) throw GameExit{130, {}};
  }
  void fit_window();
  Size window() const;
  void too_small();
  COORD cursor() const;

  SHORT min_cols_, min_rows_;
  HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE;
  HANDLE buf_ = INVALID_HANDLE_VALUE;  // what the game draws on
  bool own_buffer_ = false, own_out_ = false;
  DWORD in_mode_ = 0, out_mode_ = 0;
  UINT in_cp_ = 0, out_cp_ = 0;
  WORD attributes_ = 7;
  ::CONSOLE_CURSOR_INFO cursor_info_{};
  LARGE_INTEGER freq_{};
  bool timer_period_ = false;

  WORD color_ = 7;
  struct Run {
    WORD color;
    std::string text;
  };
  std::vector<Run> runs_;  // written at the next flush
  bool clear_pending_ = false;
  bool size_checked_ = false;
  std::deque<Key> queue_;  // key presses read but not yet taken

  bool started_ = false;
  std::atomic<bool> restored_{false};
};

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_interrupted = true;
      if (g_wake != nullptr) ::SetEvent(g_wake);
      return TRUE;
    default:
      // The window is closing (or the session ends): the process is ended as
      // soon as this returns, so give everything back from here.
      kill_child();
      if (WinConsole* con = g_console.load()) con->give_back();
      return FALSE;
  }
}

// A crash or an abort: the console back first, then the system's own handling.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  kill_child();
  if (WinConsole* con = g_console.load()) con->give_back();
  return EXCEPTION_CONTINUE_SEARCH;
}

extern "C" void on_abort(int) { on_crash(nullptr); }

// ---- start and restore ----

bool WinConsole::start(std::string* error) {
  in_ = ::GetStdHandle(STD_INPUT_HANDLE);
  out_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (!::GetConsoleMode(in_, &in_mode_)) {
    *error = "standard input is not a console (start mzq.exe in a console window)";
    return false;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleMode(out_, &out_mode_) || !::GetConsoleScreenBufferInfo(out_, &info)) {
    *error = "standard output is not a console (start mzq.exe in a console window)";
    return false;
  }
  // The player's buffer by a handle of its own: wine's standard handle
  // follows whichever buffer is active.
  HANDLE screen =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen != INVALID_HANDLE_VALUE) {
    out_ = screen;
    own_out_ = true;
    ::GetConsoleScreenBufferInfo(out_, &info);
  }
  attributes_ = info.wAttributes;
  ::GetConsoleCursorInfo(out_, &cursor_info_);
  in_cp_ = ::GetConsoleCP();
  out_cp_ = ::GetConsoleOutputCP();
  ::QueryPerformanceFrequency(&freq_);

  g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_interrupted = false;
  g_console = this;
  ::SetConsoleCtrlHandler(on_control, TRUE);
  ::SetUnhandledExceptionFilter(on_crash);
  std::signal(SIGABRT, on_abort);
  started_ = true;

  // A buffer of the game's own, like a terminal's alternate screen.
  buf_ =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buf_ != INVALID_HANDLE_VALUE && ::SetConsoleActiveScreenBuffer(buf_)) {
    own_buffer_ = true;
  } else {
    if (buf_ != INVALID_HANDLE_VALUE) ::CloseHandle(buf_);
    buf_ = out_;
  }
  ::SetConsoleMode(buf_, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  // Keys as records: no echo, no line editing, Ctrl+C as a key of its own.
  ::SetConsoleMode(
      in_, in_mode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                          ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
                                          ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT));
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  // Sleeps of the timer's default 15.6 ms steps would stretch every tick.
  timer_period_ = ::timeBeginPeriod(1) == TIMERR_NOERROR;
  fit_window();
  ::SetConsoleTextAttribute(buf_, color_);
  clear();  // at the first flush, once the window is known to be large enough
  return true;
}

// At least the game's size: the buffer first (it must hold the window), then the
// window as far as the screen allows.
void WinConsole::fit_window() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(buf_, &info)) return;
  SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  COORD size{std::max(cols, min_cols_), std::max(rows, min_rows_)};
  if (own_buffer_) {
    ::SetConsoleScreenBufferSize(buf_, size);  // no scrollback: a screen, as the game draws it
  } else if (info.dwSize.X < size.X || info.dwSize.Y < size.Y) {
    ::SetConsoleScreenBufferSize(
        buf_, {std::max(info.dwSize.X, size.X), std::max(info.dwSize.Y, size.Y)});
  }
  if (cols >= min_cols_ && rows >= min_rows_) return;
  COORD largest = ::GetLargestConsoleWindowSize(buf_);
  SHORT want_cols = std::max(cols, std::min(min_cols_, largest.X));
  SHORT want_rows = std::max(rows, std::min(min_rows_, largest.Y));
  SMALL_RECT window{0, 0, static_cast<SHORT>(want_cols - 1), static_cast<SHORT>(want_rows - 1)};
  ::SetConsoleWindowInfo(buf_, TRUE, &window);
}

Size WinConsole::window() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(buf_, &info)) return {min_cols_, min_rows_};
  return {info.srWindow.Right - info.srWindow.Left + 1,
          info.srWindow.Bottom - info.srWindow.Top + 1};
}

// A window that could not be made large enough (a small screen): said
// plainly before the first screen, until the player has enlarged it. Keys
// meanwhile are not for the game; Ctrl+C still ends it.
void WinConsole::too_small() {
  for (Size shown{-1, -1};;) {
    Size now = window();
    if (now.cols >= min_cols_ && now.rows >= min_rows_) break;
    if (now.cols != shown.cols || now.rows != shown.rows) {
      shown = now;
      Screen notice(std::max(now.cols, 1), std::max(now.rows, 1));
      draw_too_small(notice, {min_cols_, min_rows_}, now);
      std::wstring text;
      for (int r = 0; r < notice.rows(); ++r) {
        std::string row = notice.text(r);
        if (!row.empty()) text += to_wide(row) + L"\n";
      }
      CONSOLE_SCREEN_BUFFER_INFO info{};
      ::GetConsoleScreenBufferInfo(buf_, &info);
      DWORD done = 0;
      ::FillConsoleOutputCharacterW(
          buf_, L' ', static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), {0, 0},
          &done);
      ::SetConsoleCursorPosition(buf_, {0, 0});
      ::SetConsoleTextAttribute(buf_, 7);
      ::WriteConsoleW(buf_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    }
    pump(200);
    check_interrupt();
    queue_.clear();
  }
  clear_pending_ = true;  // the game's screen on a clean buffer
}

void WinConsole::give_back() {
  if (!started_ || restored_.exchange(true)) return;
  if (own_buffer_) {
    ::SetConsoleActiveScreenBuffer(out_);
    ::CloseHandle(buf_);
    buf_ = out_;
  }
  ::SetConsoleMode(in_, in_mode_);
  ::SetConsoleMode(out_, out_mode_);
  ::SetConsoleCP(in_cp_);
  ::SetConsoleOutputCP(out_cp_);
  ::SetConsoleTextAttribute(out_, attributes_);
  ::SetConsoleCursorInfo(out_, &cursor_info_);
  // Keys typed at the game are not for whatever reads the console next.
  ::FlushConsoleInputBuffer(in_);
  if (timer_period_) ::timeEndPeriod(1);
}

void WinConsole::restore() {
  if (!started_) return;
  kill_child();
  give_back();
  ::SetConsoleCtrlHandler(on_control, FALSE);
  g_console = nullptr;
  if (own_out_) ::CloseHandle(out_);
  if (g_wake != nullptr) {
    ::CloseHandle(g_wake);
    g_wake = nullptr;
  }
}

// ---- output ----

void WinConsole::write(std::string_view text) {
  if (runs_.empty() || runs_.back().color != color_) runs_.push_back({color_, {}});
  runs_.back().text += text;
}

void WinConsole::clear() {
  runs_.clear();
  clear_pending_ = true;
}

void WinConsole::show_cursor(bool visible) {
  flush();
  ::CONSOLE_CURSOR_INFO info{};
  if (!::GetConsoleCursorInfo(buf_, &info)) info.dwSize = 25;
  info.bVisible = visible ? TRUE : FALSE;
  ::SetConsoleCursorInfo(buf_, &info);
}

void WinConsole::flush() {
  if (restored_.load()) return;
  if (!size_checked_) {
    size_checked_ = true;
    too_small();
  }
  if (clear_pending_) {
    clear_pending_ = false;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(buf_, &info)) {
      DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      DWORD done = 0;
      ::FillConsoleOutputCharacterW(buf_, L' ', cells, {0, 0}, &done);
      ::FillConsoleOutputAttribute(buf_, static_cast<WORD>(info.wAttributes & 0x0f), cells, {0, 0},
                                   &done);
    }
    ::SetConsoleCursorPosition(buf_, {0, 0});
  }
  for (const Run& run : runs_) {
    ::SetConsoleTextAttribute(buf_, run.color);
    std::wstring wide = to_wide(run.text);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD done = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
      if (!::WriteConsoleW(buf_, p, chunk, &done, nullptr) || done == 0) break;
      p += done;
      left -= done;
    }
  }
  runs_.clear();
  ::SetConsoleTextAttribute(buf_, color_);
}

COORD WinConsole::cursor() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(buf_, &info)) return {0, 0};
  return info.dwCursorPosition;
}

// ---- input ----

std::int64_t WinConsole::now_ms() {
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return t.QuadPart / (freq_.QuadPart / 1000);
}

// Waits up to `timeout_ms` (INFINITE: no limit) for input or a control
// event and queues the key presses that came.
void WinConsole::pump(DWORD timeout_ms) {
  HANDLE handles[2] = {in_, g_wake};
  DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, timeout_ms);
  if (r != WAIT_OBJECT_0) return;
  INPUT_RECORD records[64];
  DWORD got = 0;
  if (!::ReadConsoleInputW(in_, records, 64, &got)) {
    ::Sleep(timeout_ms == INFINITE ? 50 : std::min<DWORD>(timeout_ms, 50));  // never spin
    return;
  }
  for (DWORD i = 0; i < got; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    if (!k.bKeyDown) continue;  // the live key state answers for releases
    Key key{k.wVirtualKeyCode, k.uChar.UnicodeChar, k.dwControlKeyState};
    if (is_interrupt(key)) g_interrupted = true;
    for (WORD n = 0; n < std::max<WORD>(k.wRepeatCount, 1) && queue_.size() < kMaxQueue; ++n)
      queue_.push_back(key);
  }
}

void WinConsole::wait_key() {
  flush();
  for (;;) {
    check_interrupt();
    while (!queue_.empty()) {
      Key k = queue_.front();
      queue_.pop_front();
      if (!is_modifier(k.vk) || k.ch != 0) {
        take_chord(k);
        return;
      }
    }
    pump(INFINITE);
  }
}

// Keys pressed together end one wait, not one each: a press queued behind
// the one that ended it, of a key held now, is seen by this step's tests
// anyway. A key already released stays queued (typed ahead), and so does a
// second press of a key of this chord (the next step's).
void WinConsole::take_chord(const Key& first) {
  while (::WaitForSingleObject(in_, 0) == WAIT_OBJECT_0 && queue_.size() < kMaxQueue) pump(0);
  check_interrupt();
  std::vector<WORD> seen{first.vk};
  while (!queue_.empty()) {
    const Key& k = queue_.front();
    if (std::find(seen.begin(), seen.end(), k.vk) != seen.end() || !key_down(k.vk)) break;
    if (!is_modifier(k.vk)) seen.push_back(k.vk);
    queue_.pop_front();
  }
}

void WinConsole::poll_keys() {
  while (::WaitForSingleObject(in_, 0) == WAIT_OBJECT_0) {
    std::size_t before = queue_.size();
    pump(0);
    if (queue_.size() == before && ::WaitForSingleObject(in_, 0) != WAIT_OBJECT_0) break;
    if (queue_.size() >= kMaxQueue) break;
  }
  check_interrupt();
  // A poll takes the presses: the key tests read the live state anyway, and a
  // held key's repeats must not end the next wait.
  queue_.clear();
}

void WinConsole::sleep_ms(std::int64_t ms) {
  flush();
  check_interrupt();
  std::int64_t deadline = now_ms() + ms;
  for (;;) {
    std::int64_t left = deadline - now_ms();
    if (left <= 0) return;
    pump(static_cast<DWORD>(left));  // keys typed meanwhile are kept; Ctrl+C ends the game
    check_interrupt();
  }
}

std::optional<std::string> WinConsole::read_line() {
  flush();
  struct Typed {
    std::size_t bytes;
    COORD at;  // where its echo starts
  };
  std::vector<Typed> typed;
  std::string line;
  wchar_t high = 0;  // first half of a surrogate pair
  for (;;) {
    check_interrupt();
    bool changed = false;
    while (!queue_.empty()) {
      Key k = queue_.front();
      queue_.pop_front();
      if (k.vk == VK_RETURN) {
        write("\n");
        flush();
        return line;
      }
      if (k.vk == VK_BACK) {
        if (typed.empty()) continue;
        flush();
        Typed t = typed.back();
        typed.pop_back();
        line.resize(line.size() - t.bytes);
        COORD end = cursor();
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(buf_, &info);
        long cells = (end.Y - t.at.Y) * static_cast<long>(info.dwSize.X) + (end.X - t.at.X);
        if (cells > 0 && t.at.Y >= 0) {
          DWORD done = 0;
          ::FillConsoleOutputCharacterW(buf_, L' ', static_cast<DWORD>(cells), t.at, &done);
          ::SetConsoleCursorPosition(buf_, t.at);
        }
        continue;
      }
      if (k.ch < 0x20) continue;
      std::wstring glyph;
      if (k.ch >= 0xd800 && k.ch < 0xdc00) {
        high = k.ch;
        continue;
      }
      if (k.ch >= 0xdc00 && k.ch < 0xe000) {
        if (high == 0) continue;
        glyph = {high, k.ch};
      } else {
        glyph = {k.ch};
      }
      high = 0;
      std::string utf8 = to_utf8(glyph);
      if (line.size() + utf8.size() > LineEditor::kMaxLine) continue;
      flush();
      typed.push_back({utf8.size(), cursor()});
      line += utf8;
      write(utf8);
      changed = true;
    }
    if (changed) flush();
    pump(INFINITE);
  }
}

void WinConsole::message_box(std::string_view text, std::string_view caption) {
  flush();
  ::MessageBoxW(::GetConsoleWindow(), to_wide(text).c_str(), to_wide(caption).c_str(),
                MB_ICONERROR | MB_OK);
  check_interrupt();
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(std::string* error, Size min, Session* session) {
  if (session != nullptr) {
    *error = "recording and replaying in the console are not available on Windows (--headless is)";
    return nullptr;
  }
  auto con = std::make_unique<WinConsole>(min);
  if (!con->start(error)) return nullptr;
  return con;
}

}  // namespace mzq
