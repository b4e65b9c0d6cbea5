// What a signal that ends a replay removes first: its scratch folder, what
// the game may have put in it, and files beside their targets not yet put
// in place. Plain data, set while no signal can come, read by the handler,
// which calls only async-signal-safe functions.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/platform.h"

namespace mzq {

namespace {

struct Leftovers {
  char dir[PATH_MAX];
  char files[8][PATH_MAX];
  int count;
};
Leftovers g_left;

// Every signal whose default action ends the process.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGILL,    SIGSEGV, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP};
struct sigaction g_before[NSIG];
bool g_handled[NSIG];

extern "C" void remove_leftovers(int sig) {
  int saved_errno = errno;
  for (int i = 0; i < g_left.count; ++i) ::unlink(g_left.files[i]);
  if (g_left.dir[0] != '\0') ::rmdir(g_left.dir);
  g_left.count = 0;
  g_left.dir[0] = '\0';
  // The signal again, as it was before: it ends the process as it would have.
  sigaction(sig, &g_before[sig], nullptr);
  raise(sig);
  errno = saved_errno;
}

void copy_path(char* to, const std::string& from) {
  std::size_t n = std::min(from.size(), static_cast<std::size_t>(PATH_MAX - 1));
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

// The terminal's own handlers, installed later, hand each signal on to these.
void remove_on_signal(const std::filesystem::path& folder,
                      std::initializer_list<const char*> names) {
  SignalsHeld held;
  copy_path(g_left.dir, folder.string());
  g_left.count = 0;
  for (const char* name : names) also_remove_on_signal((folder / name).string());
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_leftovers;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) continue;
    g_before[sig] = old;
    g_handled[sig] = true;
  }
}

void also_remove_on_signal(const std::string& file) {
  SignalsHeld held;
  if (g_left.count < static_cast<int>(std::size(g_left.files)))
    copy_path(g_left.files[g_left.count++], file);
}

void keep_on_signal() {
  SignalsHeld held;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (g_handled[sig]) sigaction(sig, &g_before[sig], nullptr);
    g_handled[sig] = false;
  }
  g_left.count = 0;
  g_left.dir[0] = '\0';
}

}  // namespace mzq
