// The Windows console: the classic console API on a screen buffer of the
// game's own (the player's buffer comes back untouched), keys from the input
// records through the shared input loop, each frame drawn from the screen
// model's changes in one write, and one restore for every way out.
#include "platform/terminal.h"

#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "console/diff.h"
#include "console/input.h"
#include "console/overlay.h"
#include "console/screen.h"
#include "console/tr.h"
#include "platform/child.h"
#include "platform/windows/palette.h"
#include "platform/windows/records.h"
#include "platform/windows/wintext.h"

namespace mzq {

namespace {

// What the control handler (another thread) touches.
std::atomic<bool> g_interrupted{false};
HANDLE g_wake = nullptr;
class WinConsole;
std::atomic<WinConsole*> g_console{nullptr};

BOOL WINAPI on_control(DWORD event);

class WinConsole final : public ModelConsole {
 public:
  WinConsole(Size min, Session* session)
      : ModelConsole(min, session),
        min_cols_(static_cast<SHORT>(min.cols)),
        min_rows_(static_cast<SHORT>(min.rows)) {}
  ~WinConsole() override { restore(); }

  bool start(std::string* error);

  void flush() override;
  void message_box(std::string_view text, std::string_view caption) override;
  void restore() override;
  std::string to_locale(std::string_view utf8) const override {
    return from_utf8(utf8, ::GetConsoleOutputCP());
  }

  // Puts the console back; safe from the control handler's thread too.
  void give_back();

 private:
  void wait_input(int real_ms) override;
  std::int64_t real_ms() override;
  void say_replay_over() override;
  void draw(const Screen& want, bool cursor);
  void write_region(const Screen& want, int top, int bottom, int left, int right);
  bool check_console(std::string* error);
  void take_console();
  void start_keyboard();
  void fit_window();
  Size window() const override;
  void present(const Screen& screen, bool cursor) override { draw(screen, cursor); }
  // A window that could not be made large enough (a small screen): said
  // plainly before the first screen, until the player has enlarged it. The
  // console tells no size change: its size is looked at every 200 ms.
  bool fits() const override {
    Size now = window();
    return now.cols >= min_.cols && now.rows >= min_.rows;
  }
  Size notice_size() const override { return {screen_.cols(), screen_.rows()}; }
  int size_poll_ms() const override { return 200; }

  SHORT min_cols_, min_rows_;
  HANDLE in_ = INVALID_HANDLE_VALUE, out_ = INVALID_HANDLE_VALUE;
  HANDLE buf_ = INVALID_HANDLE_VALUE;  // what the game draws on
  bool own_buffer_ = false, own_out_ = false;
  ColourMap colours_ = kSameColours;
  DWORD in_mode_ = 0, out_mode_ = 0;
  UINT in_cp_ = 0, out_cp_ = 0;
  WORD attributes_ = 7;
  ::CONSOLE_CURSOR_INFO cursor_info_{};
  LARGE_INTEGER freq_{};
  bool timer_period_ = false;

  // What the buffer shows of the model (a cell no model holds: not known).
  FrameDiff diff_;
  int shown_cursor_ = -1;  // visible (1) or not (0); -1 not known
  COORD shown_at_{-1, -1};
  bool size_checked_ = false;

  KeyRecords records_;
  std::vector<KeyEvent> events_;

  std::wstring title_;  // the console's own title, given back at the end
  bool retitled_ = false;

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
  if (!check_console(error)) return false;
  take_console();
  start_keyboard();
  return true;
}

// Both ends a console; what the game changes in them saved for its end.
bool WinConsole::check_console(std::string* error) {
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
  return true;
}

// The console the game's, with its way back on every way out: a buffer of
// its own, keys as records, UTF-8 both ways, the finer timer.
void WinConsole::take_console() {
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
    colours_ = use_readable_colours(buf_);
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
}

// The window at the game's size, the screen at the buffer's, and the input
// loop begun: the console reports every key's release, so the held-key rules.
void WinConsole::start_keyboard() {
  fit_window();
  CONSOLE_SCREEN_BUFFER_INFO now{};
  Size buffer{min_cols_, min_rows_};
  if (::GetConsoleScreenBufferInfo(buf_, &now)) {
    buffer = {now.dwSize.X, now.dwSize.Y};
    Size size = model_size(buffer, {min_cols_, min_rows_});
    screen_ = Screen(size.cols, size.rows);
  }
  begin(true, buffer);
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
  if (retitled_) ::SetConsoleTitleW(title_.c_str());
}

void WinConsole::restore() {
  if (!started_) return;
  if (!restored_.load()) end_session();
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

void WinConsole::flush() {
  if (restored_.load()) return;
  if (!size_checked_) {
    size_checked_ = true;
    too_small();
  }
  draw(screen_, cursor_);
}

// The frame's runs of changed cells (console/diff.h), written in one call
// over the rectangle that holds them: a reader of the console sees the frame
// before or after, never half. A wide glyph takes two cells, marked as its
// two halves.
void WinConsole::draw(const Screen& want, bool cursor) {
  const int rows = want.rows(), cols = want.cols();
  if (diff_.rows() != rows || diff_.cols() != cols) diff_.reset(rows, cols, Cell{"", -1});
  int top = rows, bottom = -1, left = cols, right = -1;
  diff_.diff(want, [&](const Run& run) {
    top = std::min(top, run.row);
    bottom = run.row;
    left = std::min(left, run.span_from);
    right = std::max(right, run.span_to - 1);
  });
  if (bottom >= 0) write_region(want, top, bottom, left, right);
  if (cursor) {
    COORD at{static_cast<SHORT>(std::clamp(want.cursor_col(), 0, cols - 1)),
             static_cast<SHORT>(std::clamp(want.cursor_row(), 0, rows - 1))};
    if (at.X != shown_at_.X || at.Y != shown_at_.Y) {
      ::SetConsoleCursorPosition(buf_, at);
      shown_at_ = at;
    }
  }
  if (static_cast<int>(cursor) != shown_cursor_) {
    ::CONSOLE_CURSOR_INFO info{};
    if (!::GetConsoleCursorInfo(buf_, &info)) info.dwSize = 25;
    info.bVisible = cursor ? TRUE : FALSE;
    ::SetConsoleCursorInfo(buf_, &info);
    shown_cursor_ = cursor;
  }
}

// The model's cells in the rectangle, widened to whole wide glyphs at its
// left and right edges in every row.
void WinConsole::write_region(const Screen& want, int top, int bottom, int left, int right) {
  const int cols = want.cols();
  bool half_left = false, half_right = false;
  for (int r = top; r <= bottom; ++r) {
    half_left = half_left || want.at(r, left).glyph.empty();
    half_right = half_right || (right + 1 < cols && want.at(r, right + 1).glyph.empty());
  }
  if (half_left && left > 0) --left;
  if (half_right) ++right;
  const int w = right - left + 1, h = bottom - top + 1;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const Cell& cell = want.at(r, c);
      CHAR_INFO& out = cells[static_cast<std::size_t>(r - top) * w + (c - left)];
      out.Attributes = colours_[cell.color & 0x0f];
      if (cell.glyph.empty()) {
        // The right half: a blank the glyph to its left covers (a console
        // that drew this cell's own character would show the glyph twice).
        out.Char.UnicodeChar = L' ';
        if (c > 0) out.Attributes |= COMMON_LVB_TRAILING_BYTE;
        continue;
      }
      std::wstring wide = to_wide(cell.glyph);
      out.Char.UnicodeChar = wide.size() == 1 ? wide[0] : L'\xfffd';
      if (c + 1 < cols && want.at(r, c + 1).glyph.empty())
        out.Attributes |= COMMON_LVB_LEADING_BYTE;
    }
  }
  SMALL_RECT region{static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
                    static_cast<SHORT>(bottom)};
  ::WriteConsoleOutputW(buf_, cells.data(), {static_cast<SHORT>(w), static_cast<SHORT>(h)}, {0, 0},
                        &region);
}

// ---- input ----

// Said in the title, so the screen stays the recorded game's.
void WinConsole::say_replay_over() {
  wchar_t title[1024];
  DWORD n = ::GetConsoleTitleW(title, 1024);
  if (!retitled_) title_.assign(title, n);
  retitled_ = true;
  ::SetConsoleTitleW(to_wide(tr("回放结束,按任意键退出")).c_str());
}

std::int64_t WinConsole::real_ms() {
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return t.QuadPart / (freq_.QuadPart / 1000);
}

// Waits up to `real_ms` for input or a control event and takes every key
// event that came.
void WinConsole::wait_input(int real_ms) {
  HANDLE handles[2] = {in_, g_wake};
  DWORD wait = real_ms < 0 ? INFINITE : static_cast<DWORD>(real_ms);
  DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, wait);
  if (g_interrupted.load()) input_.interrupt();
  if (r == WAIT_FAILED) ::Sleep(std::min<DWORD>(wait, 50));  // never spin
  if (r != WAIT_OBJECT_0) return;
  for (int reads = 0; reads < 64; ++reads) {
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!::ReadConsoleInputW(in_, records, 64, &got)) {
      ::Sleep(std::min<DWORD>(wait, 50));  // never spin
      return;
    }
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT && is_break(records[i].Event.KeyEvent))
        input_.interrupt();
      events_.clear();
      records_.take(records[i], events_);
      for (KeyEvent& e : events_) take(std::move(e));
    }
    if (::WaitForSingleObject(in_, 0) != WAIT_OBJECT_0) break;
  }
}

// The system's box; in a recording or a replay, the box drawn on the
// screen, whose key the recording holds as the terminal's does.
void WinConsole::message_box(std::string_view text, std::string_view caption) {
  if (has_session()) {
    drawn_message_box(text, caption);
    return;
  }
  flush();
  ::MessageBoxW(::GetConsoleWindow(), to_wide(text).c_str(), to_wide(caption).c_str(),
                MB_ICONERROR | MB_OK);
  // The box had the keys: what was held before may have been let go there,
  // and the key that closed it is no game key.
  records_.forget();
  input_.keys().forget(true);
  if (g_interrupted.load()) input_.interrupt();
  input_.check();
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(std::string* error, Size min, Session* session) {
  auto con = std::make_unique<WinConsole>(min, session);
  if (!con->start(error)) return nullptr;
  return con;
}

}  // namespace mzq
