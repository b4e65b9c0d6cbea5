/*
 * Holds one child's pid in a signal-safe variable, cleared before the kill so that a second call
 * does nothing.
 */
#include "platform/child.h"

#include <sys/wait.h>

#include <csignal>

namespace mzq {

namespace {
volatile std::sig_atomic_t child_pid = 0;
}  // namespace

void set_child(int pid) noexcept { child_pid = pid; }

void kill_child() noexcept {
  const int pid = child_pid;
  if (pid <= 0) return;
  child_pid = 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace mzq
