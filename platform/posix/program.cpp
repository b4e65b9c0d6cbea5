// run_program and start_program over POSIX calls.
#include "platform/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "platform/child.h"

extern char** environ;

namespace mzq {
namespace {

// Stdin from /dev/null, stdout to `out_path` (or /dev/null), stderr to /dev/null.
// A link planted at `out_path` is not followed: the program is not started.
pid_t spawn(const std::vector<std::string>& args, const char* out_path, bool new_session) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path ? out_path : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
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

// Ends the registered program on the way out of the wait, an exception included.
struct EndsChild {
  EndsChild() = default;
  EndsChild(const EndsChild&) = delete;
  EndsChild& operator=(const EndsChild&) = delete;
  ~EndsChild() { kill_child(); }
};

}  // namespace

bool run_program(const std::vector<std::string>& args, const std::string& out_path,
                 std::int64_t limit_ms, const std::function<void()>& waiting) {
  // Blocked while the program is unregistered, so a way out by signal never
  // misses it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pid_t pid = spawn(args, out_path.c_str(), false);
  if (pid > 0) set_child(pid);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid <= 0) return false;

  EndsChild ends;  // kill_child reaps it on every way out, ended or not
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    // Looked at without reaping: the id cannot be reused while still registered.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      set_child(0);  // reaped already (SIGCHLD ignored): nothing left to end
      return false;
    }
    if (info.si_pid == pid) return info.si_code == CLD_EXITED && info.si_status == 0;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    waiting();
  }
}

void start_program(const std::vector<std::string>& args) {
  // The game does not wait for these: those that ended since the last start
  // are reaped here, the rest when the game ends.
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
  spawn(args, nullptr, true);
}

void open_address(const std::string& address) {
#if defined(__APPLE__)
  start_program({"open", address});
#else
  start_program({"xdg-open", address});
#endif
}

}  // namespace mzq
