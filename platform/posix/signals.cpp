// The handlers work on plain data set before they can run, and call only
// async-signal-safe functions.
#include "platform/posix/signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/child.h"

namespace mzq::signals {

namespace {

struct State {
  int in = STDIN_FILENO, out = STDOUT_FILENO;
  termios saved{}, raw{};
  char leave[128] = {};  // bytes that give the screen back
  std::size_t leave_len = 0;
  char enter[64] = {};  // bytes that take it again after a stop
  std::size_t enter_len = 0;
  int wake = -1;  // write end of the self-pipe
  volatile sig_atomic_t active = 0;
};
State g_sig;

// Every signal whose default action ends the process.
constexpr int kFatalSignals[] = {
    SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV, SIGABRT, SIGBUS,    SIGFPE,  SIGILL,
    SIGUSR1,   SIGUSR2, SIGALRM, SIGTRAP, SIGSYS,  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Signals a terminal's input raises once the modes are given back (a paste
// still arriving after Ctrl+C): nothing may stop or end the way out.
constexpr int kKeyboardSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction g_old[NSIG];
bool g_installed[NSIG];

void wake_up(char why) { (void)!::write(g_sig.wake, &why, 1); }

extern "C" void on_fatal(int sig) {
  int saved_errno = errno;
  give_back();
  sigaction(sig, &g_old[sig], nullptr);
  raise(sig);  // delivered as this handler returns, with the old disposition
  errno = saved_errno;
}

// An external SIGTSTP (Ctrl+Z itself is a game key and raises nothing):
// give the terminal back, stop, and take it again when continued.
extern "C" void on_tstp(int) {
  if (!g_sig.active) return;  // on the way out: nothing may stop it
  int saved_errno = errno;
  write_all(g_sig.out, g_sig.leave, g_sig.leave_len);
  tcsetattr(g_sig.in, TCSADRAIN, &g_sig.saved);
  kill(getpid(), SIGSTOP);
  if (g_sig.active) {
    tcsetattr(g_sig.in, TCSADRAIN, &g_sig.raw);
    write_all(g_sig.out, g_sig.enter, g_sig.enter_len);
    wake_up('r');
  }
  errno = saved_errno;
}

// Continued after a stop we did not ask for: a shell may have reset the modes.
extern "C" void on_cont(int) {
  int saved_errno = errno;
  if (g_sig.active) {
    tcsetattr(g_sig.in, TCSADRAIN, &g_sig.raw);
    wake_up('r');
  }
  errno = saved_errno;
}

extern "C" void on_winch(int) {
  int saved_errno = errno;
  wake_up('w');
  errno = saved_errno;
}

void handle(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // ignored when we started: stays ignored
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = sig == SIGWINCH || sig == SIGCONT ? SA_RESTART : 0;
  if (sigaction(sig, &sa, nullptr) != 0) return;
  g_old[sig] = old;
  g_installed[sig] = true;
}

void set_bytes(char* to, std::size_t cap, std::size_t* len, std::string_view s) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  *len = std::min(s.size(), cap);
  std::memcpy(to, s.data(), *len);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
        continue;
      }
      return;  // the terminal is gone; the input side will see the end
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void install(int in, int out, const termios& saved, const termios& raw, int wake) {
  g_sig.in = in;
  g_sig.out = out;
  g_sig.saved = saved;
  g_sig.raw = raw;
  g_sig.wake = wake;
  g_sig.leave_len = g_sig.enter_len = 0;
  for (int sig : kFatalSignals) handle(sig, on_fatal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, on_fatal);
  // A write to a closed pipe or past the file size limit fails with an error
  // instead (a save is then reported failed and the game goes on).
  handle(SIGPIPE, SIG_IGN);
  handle(SIGXFSZ, SIG_IGN);
  handle(SIGTSTP, on_tstp);
  handle(SIGCONT, on_cont);
  handle(SIGWINCH, on_winch);
  g_sig.active = 1;
}

void set_sequences(std::string_view enter, std::string_view leave) {
  set_bytes(g_sig.enter, sizeof g_sig.enter, &g_sig.enter_len, enter);
  set_bytes(g_sig.leave, sizeof g_sig.leave, &g_sig.leave_len, leave);
}

// Every way out ends a running curl first, so it cannot write files after
// the game has gone.
void give_back() {
  kill_child();
  if (!g_sig.active) return;
  g_sig.active = 0;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : kKeyboardSignals) {
    if (!g_installed[sig] && sigaction(sig, nullptr, &g_old[sig]) == 0) g_installed[sig] = true;
    sigaction(sig, &ignore, nullptr);
  }
  // What was typed and not read yet is not for the shell either.
  tcflush(g_sig.in, TCIFLUSH);
  write_all(g_sig.out, g_sig.leave, g_sig.leave_len);
  tcsetattr(g_sig.in, TCSAFLUSH, &g_sig.saved);
}

void uninstall() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_installed[sig]) continue;
    g_installed[sig] = false;
    // The way out goes on after this: the keyboard's signals stay ignored.
    if (std::find(std::begin(kKeyboardSignals), std::end(kKeyboardSignals), sig) !=
        std::end(kKeyboardSignals))
      continue;
    sigaction(sig, &g_old[sig], nullptr);
  }
  g_sig.wake = -1;
}

}  // namespace mzq::signals
