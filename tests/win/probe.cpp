// A test tool for the Windows console game, run under wine.
//
//   probe host REPORT GAME [ARGS...]  runs GAME in this console and writes to
//       REPORT how the console was before and after it, its exit status,
//       and whether the console keeps a colour table set on a buffer
//   probe read NAME                    prints the console screen of the running
//       process NAME: a first line "cursor X Y VISIBLE window COLS ROWS
//       colours RRGGBB,... (its 16 colours)",
//       then one line per row: the row's text, a tab, and one hex attribute
//       byte per glyph
//   probe watch NAME MS                for MS milliseconds prints every screen
//       of NAME that differs from the one before, as it sees it, each after
//       a line "frame T" (T: Unix time in ms) and before a line "end"
//   probe type NAME N                  puts into the console input of NAME, at
//       once, Ctrl+C and then N presses of X
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/windows/wintext.h"

namespace {

using mzq::to_utf8;

void put(HANDLE out, const std::string& s) {
  DWORD done = 0;
  ::WriteFile(out, s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}

struct State {
  DWORD in_mode = 0, out_mode = 0;
  UINT in_cp = 0, out_cp = 0;
  WORD attributes = 0;
  BOOL cursor_visible = FALSE;
  std::string first_line;
  WORD first_attr = 0;
  DWORD pending_input = 0;  // input records no one has read
  std::string colours;
};

// The buffer's colour table, as RRGGBB,RRGGBB,... ("" where it cannot be read).
std::string colour_table(HANDLE con) {
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  if (!::GetConsoleScreenBufferInfoEx(con, &info)) return {};
  std::string text;
  for (COLORREF c : info.ColorTable) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    text += (text.empty() ? "" : ",") + std::string(hex);
  }
  return text;
}

State capture() {
  State s;
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::GetConsoleMode(in, &s.in_mode);
  ::GetConsoleMode(out, &s.out_mode);
  s.in_cp = ::GetConsoleCP();
  s.out_cp = ::GetConsoleOutputCP();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(out, &info);
  s.attributes = info.wAttributes;
  CONSOLE_CURSOR_INFO cursor{};
  ::GetConsoleCursorInfo(out, &cursor);
  s.cursor_visible = cursor.bVisible;
  std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
  DWORD got = 0;
  ::ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), {0, 0}, &got);
  row.resize(got);
  while (!row.empty() && row.back() == L' ') row.pop_back();
  s.first_line = to_utf8(row);
  ::ReadConsoleOutputAttribute(out, &s.first_attr, 1, {0, 0}, &got);
  ::GetNumberOfConsoleInputEvents(in, &s.pending_input);
  s.colours = colour_table(out);
  return s;
}

void report(std::string& to, const char* when, const State& s) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%s_in_mode=%lu\n%s_out_mode=%lu\n%s_in_cp=%u\n%s_out_cp=%u\n%s_attributes=%u\n"
                "%s_cursor_visible=%d\n%s_first_attr=%u\n%s_pending_input=%lu\n",
                when, s.in_mode, when, s.out_mode, when, s.in_cp, when, s.out_cp, when,
                s.attributes, when, s.cursor_visible, when, s.first_attr, when, s.pending_input);
  to += buf;
  to += std::string(when) + "_first_line=" + s.first_line + "\n";
  to += std::string(when) + "_colours=" + s.colours + "\n";
}

// Whether this console keeps a colour table given to a buffer (wine 8's
// SetConsoleScreenBufferInfoEx says yes and keeps none): tried on a buffer
// of its own, never shown.
bool takes_colour_tables() {
  HANDLE scratch =
      ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (scratch == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFOEX info{};
  info.cbSize = sizeof info;
  bool kept = false;
  if (::GetConsoleScreenBufferInfoEx(scratch, &info)) {
    info.ColorTable[9] ^= 0x00010101;
    const COLORREF want = info.ColorTable[9];
    CONSOLE_SCREEN_BUFFER_INFOEX back{};
    back.cbSize = sizeof back;
    kept = ::SetConsoleScreenBufferInfoEx(scratch, &info) &&
           ::GetConsoleScreenBufferInfoEx(scratch, &back) && back.ColorTable[9] == want;
  }
  ::CloseHandle(scratch);
  return kept;
}

int host(const std::wstring& report_path, const std::vector<std::wstring>& game) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetConsoleTextAttribute(out, 0x0a);
  const wchar_t mark[] = L"probe: the console before the game\n";
  DWORD done = 0;
  ::WriteConsoleW(out, mark, static_cast<DWORD>(wcslen(mark)), &done, nullptr);
  State before = capture();

  std::wstring line = mzq::command_line(game);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD status = 255;
  // Wine's loader on a loaded machine now and then fails a start, as it
  // fails a prefix's boot: once more, and the first error in the report.
  DWORD start_error = 0;
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(1000);
    started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi) != 0;
    if (!started && start_error == 0) start_error = ::GetLastError();
  }
  if (started) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::GetExitCodeProcess(pi.hProcess, &status);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  State after = capture();

  std::string text = "status=" + std::to_string(status) + "\n";
  text += "start_error=" + std::to_string(start_error) + "\n";
  text += "takes_colour_tables=" + std::to_string(takes_colour_tables() ? 1 : 0) + "\n";
  report(text, "before", before);
  report(text, "after", after);
  HANDLE f = ::CreateFileW(report_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  put(f, text);
  ::CloseHandle(f);
  return 0;
}

DWORD find_process(const std::wstring& name) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD pid = 0;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e)) {
    if (_wcsicmp(e.szExeFile, name.c_str()) == 0) pid = e.th32ProcessID;
  }
  ::CloseHandle(snap);
  return pid;
}

HANDLE attach(const std::wstring& name) {
  DWORD pid = find_process(name);
  if (pid == 0) {
    std::fprintf(stderr, "probe: no process %ls\n", name.c_str());
    return INVALID_HANDLE_VALUE;
  }
  ::FreeConsole();
  if (!::AttachConsole(pid)) {
    std::fprintf(stderr, "probe: cannot attach to %lu: %lu\n", pid, ::GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// The screen as "read" prints it; "" when it cannot be read.
std::string snapshot(HANDLE con) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(con, &info)) return {};
  CONSOLE_CURSOR_INFO cursor{};
  ::GetConsoleCursorInfo(con, &cursor);
  SHORT cols = info.dwSize.X, rows = info.dwSize.Y;
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  SMALL_RECT region{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
  if (!::ReadConsoleOutputW(con, cells.data(), {cols, rows}, {0, 0}, &region)) return {};
  std::string text = "cursor " + std::to_string(info.dwCursorPosition.X) + " " +
                     std::to_string(info.dwCursorPosition.Y) + " " +
                     std::to_string(cursor.bVisible ? 1 : 0) + " window " +
                     std::to_string(info.srWindow.Right - info.srWindow.Left + 1) + " " +
                     std::to_string(info.srWindow.Bottom - info.srWindow.Top + 1) + " colours " +
                     colour_table(con) + "\n";
  for (SHORT r = 0; r < rows; ++r) {
    std::wstring glyphs;
    std::string attrs;
    for (SHORT c = 0; c < cols; ++c) {
      const CHAR_INFO& cell = cells[static_cast<std::size_t>(r) * cols + c];
      // The right half of a wide glyph (where the console gives it two cells).
      if ((cell.Attributes & COMMON_LVB_TRAILING_BYTE) != 0) continue;
      glyphs += cell.Char.UnicodeChar;
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02x", cell.Attributes & 0xff);
      attrs += hex;
    }
    text += to_utf8(glyphs) + "\t" + attrs + "\n";
  }
  return text;
}

long long unix_ms() {
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t{};
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return static_cast<long long>(t.QuadPart / 10000) - 11644473600000LL;
}

int read(const std::wstring& name) {
  HANDLE stdout_handle = ::GetStdHandle(STD_OUTPUT_HANDLE);  // before the console replaces it
  HANDLE con = attach(name);
  std::string text = con == INVALID_HANDLE_VALUE ? std::string() : snapshot(con);
  if (text.empty()) {
    std::fprintf(stderr, "probe: cannot read the console: %lu\n", ::GetLastError());
    return 5;
  }
  put(stdout_handle, text);
  return 0;
}

int watch(const std::wstring& name, long long ms) {
  HANDLE stdout_handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE con = attach(name);
  if (con == INVALID_HANDLE_VALUE) return 5;
  std::string last;
  for (long long end = unix_ms() + ms; unix_ms() < end;) {
    std::string text = snapshot(con);
    if (text.empty()) break;  // the game has gone
    if (text != last) {
      put(stdout_handle, "frame " + std::to_string(unix_ms()) + "\n" + text + "end\n");
      last = std::move(text);
    }
    ::Sleep(2);
  }
  return 0;
}

// Ctrl+C and then `presses` of X in one write: more than the game reads in
// one go, so some are still there when it ends.
int type(const std::wstring& name, long long presses) {
  if (attach(name) == INVALID_HANDLE_VALUE) return 5;
  HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  auto key = [](WORD vk, wchar_t ch, DWORD state) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.Event.KeyEvent.dwControlKeyState = state;
    return r;
  };
  std::vector<INPUT_RECORD> records{key('C', 0x03, LEFT_CTRL_PRESSED)};
  records.resize(static_cast<std::size_t>(presses) + 1, key('X', L'x', 0));
  DWORD done = 0;
  if (!::WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &done) ||
      done != records.size()) {
    std::fprintf(stderr, "probe: cannot write the input: %lu\n", ::GetLastError());
    return 5;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == L"host") {
    return host(args[1], std::vector<std::wstring>(args.begin() + 2, args.end()));
  }
  if (args.size() == 2 && args[0] == L"read") return read(args[1]);
  if (args.size() == 3 && args[0] == L"watch")
    return watch(args[1], std::wcstoll(args[2].c_str(), nullptr, 10));
  if (args.size() == 3 && args[0] == L"type")
    return type(args[1], std::wcstoll(args[2].c_str(), nullptr, 10));
  std::fprintf(stderr,
               "usage: probe host REPORT GAME [ARGS...] | probe read NAME | probe watch NAME MS | "
               "probe type NAME N\n");
  return 2;
}
