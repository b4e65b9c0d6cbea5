// end_with_parent over prctl where Linux has it.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace mzq {

void end_with_parent() {
  const char* named = std::getenv("MZQ_PARENT_PID");
  if (named == nullptr) return;
  char* end = nullptr;
  const long parent = std::strtol(named, &end, 10);
  if (end == named || *end != '\0' || parent <= 1) return;
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  // A parent that died before the call is not told: it is no longer ours.
  if (::getppid() != static_cast<pid_t>(parent)) ::raise(SIGTERM);
}

}  // namespace mzq
