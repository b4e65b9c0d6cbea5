// A test tool put in place of curl.exe: writes the arguments it was given,
// one a line, to curl-args.txt in its working folder, then hangs for a
// minute, as a download from an unreachable site would.
#include <windows.h>

#include <string>

#include "platform/windows/wintext.h"

int wmain(int argc, wchar_t** argv) {
  std::string lines;
  for (int i = 1; i < argc; ++i) lines += mzq::to_utf8(std::wstring(argv[i])) + "\n";
  HANDLE f = ::CreateFileW(L"curl-args.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  ::WriteFile(f, lines.data(), static_cast<DWORD>(lines.size()), &done, nullptr);
  ::CloseHandle(f);
  ::Sleep(60000);
  return 0;
}
