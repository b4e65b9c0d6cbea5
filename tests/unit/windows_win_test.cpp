// The Windows-only paths: command lines for other programs, running one with
// a time limit, text conversions, and the save's replace.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <set>

#include "console/console.h"
#include "folder_test.h"
#include "platform/platform.h"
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
