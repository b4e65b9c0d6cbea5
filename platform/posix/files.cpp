// Files over POSIX calls: reading a regular one, a private folder, a file
// written as it goes and put in place whole, and where the program itself is.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace mzq {

std::string read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK lets the open of a FIFO return at once; the type is then checked on the open
  // descriptor, so what was checked is what gets read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
      ssize_t n = ::read(fd, bytes.data() + got, limit - got);
      // An interrupted read is tried again; another error ends the loop, and the bytes read so far
      // are still returned.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::filesystem::path make_private_folder(const std::string& prefix) {
  // mkdtemp overwrites the six X's in place, so afterwards tmpl holds the folder's real name.
  std::string tmpl = prefix + "XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

int create_beside(const std::string& path, std::string* tmp, std::string* why) {
  struct stat st {};
  mode_t mode = 0;
  // lstat looks at the link itself; stat would report its target and the link would go unnoticed.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      *why = "it is a symbolic link, which is not followed";
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      *why = "it is not a regular file";
      return -1;
    }
    mode = st.st_mode & 0777;
  } else if (errno == ENOENT) {
    // umask can only be read by setting it, so it is put back at once. A mask of 022 gives a new
    // file 0644, 077 gives 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0644 & ~mask;
  } else {
    *why = std::strerror(errno);
    return -1;
  }
  *tmp = path + ".XXXXXX";
  // Exclusive, so no link is followed at the temporary name either.
  int fd = ::mkostemp(tmp->data(), O_CLOEXEC);
  // fchmod is not subject to the umask, so an existing file's permission bits carry over exactly.
  if (fd >= 0 && ::fchmod(fd, mode) == 0) return fd;
  *why = std::strerror(errno);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(tmp->c_str());
  }
  tmp->clear();
  return -1;
}

bool move_into_place(const std::string& tmp, const std::string& path, std::string* why) {
  // A name made by create_beside is in the same folder as its target, so the rename stays within
  // one file system and replaces the old file in one step.
  if (::rename(tmp.c_str(), path.c_str()) == 0) return true;
  *why = std::strerror(errno);
  return false;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool append_line(const std::string& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  ssize_t w;
  do {
    w = ::write(fd, line.data(), line.size());
  } while (w < 0 && errno == EINTR);
  ::close(fd);
  // A short write counts as failure; the rest is not sent, as another writer's line could come in
  // between.
  return w == static_cast<ssize_t>(line.size());
}

namespace {
sigset_t g_held_from;
int g_held = 0;
}  // namespace

SignalsHeld::SignalsHeld() {
  // Only the outermost holder saves the mask. remove_on_signal nests also_remove_on_signal: the
  // count goes 1, 2, 1, 0, and a save at 2 would record everything as blocked.
  if (g_held++ > 0) return;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &g_held_from);
}

SignalsHeld::~SignalsHeld() {
  if (--g_held == 0) pthread_sigmask(SIG_SETMASK, &g_held_from, nullptr);
}

bool write_file(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    // A write may take only part: of 10 bytes with 4 taken, the next round sends the last 6.
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

void close_file(int fd) { ::close(fd); }

std::filesystem::path program_path() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path found;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  // With no room given, this call only sets size to the length needed.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) == 0) found = fs::path(buf.data());
#elif defined(__linux__)
  found = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
#endif
  if (found.empty()) return {};
  fs::path resolved = fs::canonical(found, ec);
  return ec ? found : resolved;
}

std::string user_language() { return gettext_language(); }

}  // namespace mzq
