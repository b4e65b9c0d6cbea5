// The Windows-only paths: command lines for other programs, running one with
// a time limit, text conversions, the console's key records, and the save's
// replace.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <set>

#include "console/console.h"
#include "console/input.h"
#include "console/keystate.h"
#include "folder_test.h"
#include "platform/platform.h"
#include "platform/windows/records.h"
#include "platform/windows/wintext.h"

namespace mzq::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::wstring> split(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> args(argv, argv + n);
  ::LocalFree(argv);
  return args;
}

TEST(CommandLine, EveryArgumentArrivesWhole) {
  const std::vector<std::wstring> cases[] = {
      {L"curl", L"-s", L"-m", L"10", L"--url", L"https://mzq.example.com/mzq/data.txt"},
      {L"C:\\Program Files\\curl\\curl.exe", L"a b", L"\ttab", L""},
      {L"p", L"say \"hi\"", L"\"", L"\"\"", L"x\"y"},
      {L"p", L"back\\slash", L"ends\\", L"ends\\\\", L"a\\\"b", L"a\\\\\"b", L"\\\\server\\share"},
      {L"p", L"a b\\", L"中文 路径", L"new\nline"},
  };
  for (const auto& args : cases) {
    std::wstring line = command_line(args);
    EXPECT_EQ(split(line), args) << to_utf8(line);
  }
  // Plain words stay as they are.
  EXPECT_EQ(command_line({L"curl", L"-s", L"--url", L"http://a/b"}), L"curl -s --url http://a/b");
}

TEST(WinText, ConversionsBothWays) {
  EXPECT_EQ(to_wide("咕噜 ok"), L"咕噜 ok");
  EXPECT_EQ(to_utf8(std::wstring(L"迷阵记")), "迷阵记");
  EXPECT_EQ(from_utf8("咕", 936), "\xb9\xbe");
  EXPECT_EQ(from_utf8("咕", CP_UTF8), "咕");
  EXPECT_EQ(to_utf8(std::string_view("\xb9\xbe"), 936), "咕");
  EXPECT_EQ(to_wide("a\xff"
                    "b"),
            L"a\xfffd"
            L"b");
}

INPUT_RECORD key_record(bool down, WORD vk, wchar_t ch, DWORD state, WORD repeats = 1) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  r.Event.KeyEvent.wRepeatCount = repeats;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.uChar.UnicodeChar = ch;
  r.Event.KeyEvent.dwControlKeyState = state;
  return r;
}

std::string describe(const std::vector<KeyEvent>& events) {
  static const char* kinds[] = {"press", "repeat", "release", "glyph", "in", "out", "", ""};
  std::string s;
  for (const KeyEvent& e : events) {
    if (!s.empty()) s += ", ";
    s += std::string(kinds[e.kind]) + " " + std::to_string(e.vk) + "/" + std::to_string(e.mods);
    if (!e.text.empty()) s += " \"" + e.text + "\"";
    if (is_interrupt(e)) s += " interrupt";
    if (ends_wait(e)) s += " step";
  }
  return s;
}

TEST(KeyRecords, TheConsolesRecordsAsKeyEvents) {
  constexpr DWORD lctrl = LEFT_CTRL_PRESSED, rctrl = RIGHT_CTRL_PRESSED | ENHANCED_KEY;
  constexpr DWORD shift = SHIFT_PRESSED, lalt = LEFT_ALT_PRESSED, ralt = RIGHT_ALT_PRESSED;
  struct Case {
    INPUT_RECORD record;
    std::string events;
  };
  // One console's records in order: what each gives (modifiers as bits:
  // shift 1, alt 2, ctrl 4; key codes in decimal).
  const Case cases[] = {
      {key_record(true, 'D', L'd', 0), "press 68/0 \"d\" step"},
      {key_record(true, 'D', L'd', 0), "repeat 68/0 \"d\" step"},  // held: auto-repeat
      {key_record(false, 'D', L'd', 0), "release 68/0"},
      {key_record(true, 'D', L'd', 0, 3),
       "press 68/0 \"d\" step, repeat 68/0 \"d\" step, repeat 68/0 \"d\" step"},
      {key_record(false, 'D', 0, 0), "release 68/0"},
      // Either Ctrl with C ends the game; with Alt too (AltGr) it does not.
      {key_record(true, VK_CONTROL, 0, rctrl), "press 17/4"},
      {key_record(true, 'C', 0x03, rctrl), "press 67/4 interrupt step"},
      {key_record(false, 'C', 0, rctrl), "release 67/4"},
      {key_record(false, VK_CONTROL, 0, ENHANCED_KEY), "release 17/0"},
      {key_record(true, 'C', 0x03, lctrl), "press 67/4 interrupt step"},
      {key_record(false, 'C', 0, lctrl), "release 67/4"},
      {key_record(true, 'C', L'c', lctrl | ralt), "press 67/6 \"c\" step"},
      {key_record(false, 'C', 0, 0), "release 67/0"},
      // A lone modifier is no step; the left and right ones are one key.
      {key_record(true, VK_SHIFT, 0, shift), "press 16/1"},
      {key_record(true, VK_LSHIFT, 0, shift), "repeat 16/1"},
      {key_record(false, VK_SHIFT, 0, 0), "release 16/0"},
      {key_record(true, VK_MENU, 0, lalt), "press 18/2"},
      {key_record(false, VK_MENU, 0, 0), "release 18/0"},
      {key_record(true, VK_RCONTROL, 0, rctrl), "press 17/4"},
      {key_record(false, VK_RCONTROL, 0, 0), "release 17/0"},
      {key_record(true, VK_LWIN, 0, 0), "press 91/0"},
      {key_record(true, VK_RWIN, 0, 0), "repeat 91/0"},
      {key_record(false, VK_RWIN, 0, 0), "release 91/0"},
      // Ctrl+Z is a key that types nothing; glyphs of an input method and
      // beyond the first plane type what they are, on no key of the game.
      {key_record(true, 'Z', 0x1a, lctrl), "press 90/4 step"},
      {key_record(false, 'Z', 0, lctrl), "release 90/4"},
      {key_record(true, VK_PACKET, L'码', 0), "glyph 0/0 \"码\" step"},
      {key_record(false, VK_PACKET, L'码', 0), ""},
      {key_record(true, 0, 0xd83d, 0), ""},
      {key_record(true, 0, 0xde00, 0), "glyph 0/0 \"\U0001F600\" step"},
      {key_record(true, VK_RETURN, L'\r', 0), "press 13/0 step"},
  };
  KeyRecords records;
  for (const Case& c : cases) {
    std::vector<KeyEvent> out;
    records.take(c.record, out);
    EXPECT_EQ(describe(out), c.events) << "vk " << c.record.Event.KeyEvent.wVirtualKeyCode
                                       << " down " << c.record.Event.KeyEvent.bKeyDown;
  }
  // Ctrl+Break, however the console reports it.
  EXPECT_TRUE(is_break(key_record(true, VK_CANCEL, 0, lctrl).Event.KeyEvent));
  EXPECT_TRUE(is_break(key_record(true, VK_CANCEL, 0, rctrl).Event.KeyEvent));
  EXPECT_FALSE(is_break(key_record(false, VK_CANCEL, 0, lctrl).Event.KeyEvent));
  EXPECT_FALSE(is_break(key_record(true, 'C', 0x03, lctrl).Event.KeyEvent));

  // Focus lost: a key still down there is pressed anew when it comes back.
  std::vector<KeyEvent> out;
  records.take(key_record(true, 'W', L'w', 0), out);
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  focus.Event.FocusEvent.bSetFocus = FALSE;
  records.take(focus, out);
  focus.Event.FocusEvent.bSetFocus = TRUE;
  records.take(focus, out);
  records.take(key_record(true, 'W', L'w', 0), out);
  EXPECT_EQ(describe(out), "press 87/0 \"w\" step, out 0/0, press 87/0 \"w\" step");
}

bool running(const wchar_t* exe) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e)) {
    found = found || _wcsicmp(e.szExeFile, exe) == 0;
  }
  ::CloseHandle(snap);
  return found;
}

using Program = FolderTest;

TEST_F(Program, OutputIntoTheFileAndNeverAProgramFromTheCurrentFolder) {
  std::ofstream("hostname.exe") << "planted";  // not a program: starting it would fail
  run_program({"hostname"}, "out.txt", 10000, [] { ::Sleep(10); });
  EXPECT_FALSE(slurp("out.txt").empty());
  EXPECT_FALSE(running(L"hostname.exe"));
}

TEST_F(Program, EndedAtTheLimitAndWhenTheWaitThrows) {
  // ping waits a second between its echoes: far longer than the limits here.
  auto start = std::chrono::steady_clock::now();
  run_program({"ping", "-n", "30", "127.0.0.1"}, "out.txt", 300, [] { ::Sleep(10); });
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(running(L"ping.exe"));

  int looks = 0;
  EXPECT_THROW(run_program({"ping", "-n", "30", "127.0.0.1"}, "out.txt", 60000,
                           [&] {
                             if (++looks == 3) throw GameExit{130, {}};
                             ::Sleep(10);
                           }),
               GameExit);
  EXPECT_FALSE(running(L"ping.exe"));

  // A program that is nowhere: nothing runs, nothing is written.
  run_program({"no-such-program"}, "none.txt", 1000, [] {});
  EXPECT_FALSE(fs::exists("none.txt"));
}

std::set<std::string> folder() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

using Replace = FolderTest;

TEST_F(Replace, ReplacesWholeAndSkipsTakenNames) {
  std::ofstream(kSaveFile) << "old00";
  std::ofstream("theirs.tmp") << "not ours";
  fs::create_directory("dir.tmp");
  int calls = 0;
  auto names = [&] {
    const char* given[] = {"theirs.tmp", "dir.tmp", "free.tmp"};
    return std::string(given[std::min(calls++, 2)]);
  };
  ASSERT_TRUE(replace_file(kSaveFile, "Rc510", names));
  EXPECT_EQ(save_file(), "Rc510");
  EXPECT_EQ(slurp("theirs.tmp"), "not ours");
  EXPECT_EQ(folder(), (std::set<std::string>{kSaveFile, "theirs.tmp", "dir.tmp"}));

  // The game's own names, with no file there before.
  fs::remove(kSaveFile);
  ASSERT_TRUE(output("Kg010"));
  EXPECT_EQ(save_file(), "Kg010");
  EXPECT_EQ(folder().size(), 3u);
}

TEST_F(Replace, AReadOnlyFileIsNotWritableAndStaysAsItWas) {
  std::ofstream(kSaveFile) << "old00";
  const std::wstring name = to_wide(kSaveFile);
  ASSERT_TRUE(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(output("new00"));
  EXPECT_EQ(save_file(), "old00");
  EXPECT_NE(::GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(folder(), (std::set<std::string>{kSaveFile}));
  // Writable again: saved as ever.
  ASSERT_TRUE(::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(output("new00"));
  EXPECT_EQ(save_file(), "new00");
}

TEST_F(Replace, FailuresLeaveTheOldFileAndNothingElse) {
  // Every name taken.
  std::ofstream(kSaveFile) << "old00";
  std::ofstream("taken.tmp") << "x";
  EXPECT_FALSE(replace_file(kSaveFile, "new00", [] { return std::string("taken.tmp"); }));
  EXPECT_EQ(save_file(), "old00");

  // A folder in the file's place, and a folder that is not there.
  fs::remove(kSaveFile);
  fs::create_directory(kSaveFile);
  EXPECT_FALSE(output("zzzzz"));
  EXPECT_TRUE(fs::is_directory(kSaveFile));
  EXPECT_FALSE(replace_file("no-such-folder/userdata.txt", "zzzzz"));
  EXPECT_EQ(folder(), (std::set<std::string>{kSaveFile, "taken.tmp"}));
}

}  // namespace
}  // namespace mzq::testing
