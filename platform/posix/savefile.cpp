// replace_file over POSIX calls.
#include "platform/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace mzq {
namespace {

// Names taken by someone else are skipped; this many in a row means the
// folder is not ours to write in.
constexpr int kAttempts = 100;

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode of the new file: the old file's permission bits, else what a
// plain create gives.
mode_t mode_for(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0644 & ~mask;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool replace_file(const std::string& path, std::string_view data, const TempNames& names) {
  // A signal that ends the game is taken once the file is replaced or the
  // attempt undone, so no temporary file outlives the game.
  SignalsHeld held;
  const mode_t mode = mode_for(path);
  std::string tmp;
  int fd = -1;
  for (int i = 0; i < kAttempts && fd < 0; ++i) {
    tmp = names ? names() : random_name(path, static_cast<std::uint64_t>(::getpid()));
    // Exclusive and not through a link: a name someone planted is skipped, never written.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno != EEXIST && errno != ELOOP) return false;
  }
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename itself on disk, where the folder can be opened for it.
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace mzq
