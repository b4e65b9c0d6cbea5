// Files over the Windows API and its C runtime: reading a regular one, a
// folder of the game's own, a file written as it goes and put in place
// whole, and where the program itself is.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "platform/windows/wintext.h"

namespace mzq {

std::string read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "";
  std::ifstream in(path, std::ios::binary);
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// No mkdtemp: a name of its own, made only when it is not there yet.
namespace {

// The volume and the file's index on it; false when it cannot be opened.
bool file_id(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h =
      CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return file_id(a, &ia) && file_id(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::filesystem::path make_private_folder(const std::string& prefix) {
  std::error_code ec;
  std::random_device random;
  for (int i = 0; i < 100; ++i) {
    std::string name = prefix + std::to_string(random());
    if (std::filesystem::create_directory(name, ec)) return name;
  }
  return {};
}

// Opened to be renamed while open (a recording goes on writing after it is
// in place): Windows renames an open file only when it was opened sharing
// delete, which the C runtime's _open does not. No handle for programs
// started later, no newline translation.
int create_beside(const std::string& path, std::string* tmp, std::string* why) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(path, ec);
  if (std::filesystem::is_symlink(st)) {
    *why = "it is a symbolic link, which is not followed";
    return -1;
  }
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    *why = "it is not a regular file";
    return -1;
  }
  std::random_device random;
  DWORD error = ERROR_FILE_EXISTS;
  for (int i = 0; i < 100 && error == ERROR_FILE_EXISTS; ++i) {
    *tmp = path + "." + std::to_string(random());
    HANDLE h = ::CreateFileW(std::filesystem::path(*tmp).wstring().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = ::GetLastError();
      continue;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd >= 0) return fd;
    ::CloseHandle(h);
    ::DeleteFileW(std::filesystem::path(*tmp).wstring().c_str());
    error = ERROR_TOO_MANY_OPEN_FILES;
  }
  *why = std::system_category().message(static_cast<int>(error));
  tmp->clear();
  return -1;
}

bool move_into_place(const std::string& tmp, const std::string& path, std::string* why) {
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (!ec) return true;
  *why = ec.message();
  return false;
}

bool append_line(const std::string& path, std::string_view line) {
  int fd =
      ::_wopen(std::filesystem::path(path).wstring().c_str(),
               _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  const int w = ::_write(fd, line.data(), static_cast<unsigned>(line.size()));
  ::_close(fd);
  return w == static_cast<int>(line.size());
}

void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// No signals to hold or to clean up after: a closed console ends the
// process outright.
SignalsHeld::SignalsHeld() {}
SignalsHeld::~SignalsHeld() {}
void remove_on_signal(const std::filesystem::path&, std::initializer_list<const char*>) {}
void also_remove_on_signal(const std::string&) {}
void keep_on_signal() {}

bool write_file(int fd, std::string_view data) {
  while (!data.empty()) {
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1 << 20));
    int w = ::_write(fd, data.data(), chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

void close_file(int fd) { ::_close(fd); }

std::filesystem::path program_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);  // cut short: a longer path than MAX_PATH
  }
  std::filesystem::path found(buf);
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(found, ec);
  return ec ? found : resolved;
}

std::string user_language() {
  // A Windows user sets no LANG; one who does (MSYS, wine from a shell) meant it.
  if (std::string set = gettext_language(); !set.empty()) return set;
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  const LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, 0) <= 0) return "";
  std::string out;
  for (const wchar_t* p = name; *p != 0; ++p) out += static_cast<char>(*p < 0x80 ? *p : '?');
  return out;
}

// A console program ends with its console; nothing else is asked of it here.
void end_with_parent() {}

}  // namespace mzq
