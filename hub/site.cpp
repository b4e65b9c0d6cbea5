// The game's web site: the update check with curl and the download page in the browser.
#include "hub/site.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "mzq/version.h"

extern char** environ;

namespace mzq {

namespace {

bool is_web_address(const std::string& s) {
  return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// Runs argv[0] from PATH with stdin from /dev/null, stdout to `out_path` (or
// /dev/null) and stderr to /dev/null, so nothing lands on the game's screen.
pid_t spawn(const std::vector<std::string>& args, const char* out_path, bool new_session) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path ? out_path : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  if (new_session) flags |= POSIX_SPAWN_SETSID;
#else
  (void)new_session;
#endif
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void reap(pid_t pid) {
  int status;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string site() {
  const char* env = std::getenv("MZQ_SITE");
  std::string s = env && is_web_address(env) ? env : kDefaultSite;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string fetch_update_line() {
  reap(spawn({"curl", "-s", "-m", "10", "--url", site() + "/mzq/data.txt"}, "data.txt", false));
  std::ifstream in("data.txt", std::ios::binary);
  std::string line;
  char ch;
  // Only the first line matters; a bounded read keeps a huge file harmless.
  while (line.size() < 256 && in.get(ch) && ch != '\n') line += ch;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void open_download_page() {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // The game does not wait for the browser: openers that ended since the last
  // visit are reaped here, the rest when the game ends.
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
  spawn({opener, site() + "/mzq/down.html"}, nullptr, true);
}

}  // namespace mzq
