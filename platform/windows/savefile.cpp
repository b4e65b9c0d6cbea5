// replace_file over the Windows API.
#include "platform/savefile.h"

#include <windows.h>

#include <string>

#include "platform/windows/wintext.h"

namespace mzq {
namespace {

// Names taken by someone else are skipped; this many in a row means the
// folder is not ours to write in.
constexpr int kAttempts = 100;

bool write_all(HANDLE f, std::string_view data) {
  while (!data.empty()) {
    DWORD done = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    if (!::WriteFile(f, data.data(), chunk, &done, nullptr) || done == 0) return false;
    data.remove_prefix(done);
  }
  return true;
}

}  // namespace

bool replace_file(const std::string& path, std::string_view data, const TempNames& names) {
  // A read-only file is the player's say that it stays: not writable, as
  // Windows itself refuses to replace it (wine would).
  DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return false;
  std::wstring tmp;
  HANDLE f = INVALID_HANDLE_VALUE;
  for (int i = 0; i < kAttempts && f == INVALID_HANDLE_VALUE; ++i) {
    tmp = to_wide(names ? names() : random_name(path, ::GetCurrentProcessId()));
    // A new file only: a name that exists (a file, a link, a folder) is
    // skipped, never written through.
    f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD err = f == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    if (f == INVALID_HANDLE_VALUE && err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS &&
        err != ERROR_ACCESS_DENIED) {
      return false;
    }
  }
  if (f == INVALID_HANDLE_VALUE) return false;
  bool ok = write_all(f, data) && ::FlushFileBuffers(f);
  ok = ::CloseHandle(f) && ok;
  // One step on disk: the old file stays whole until the new one has taken its name.
  ok = ok && ::MoveFileExW(tmp.c_str(), to_wide(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    ::DeleteFileW(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace mzq
