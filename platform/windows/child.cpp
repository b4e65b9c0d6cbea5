#include "platform/child.h"

#include <windows.h>

#include <atomic>

namespace mzq {

namespace {
// The spawner keeps the process handle open while this is set, so the id
// cannot pass to another process meanwhile.
std::atomic<int> child_pid{0};
}  // namespace

void set_child(int pid) noexcept { child_pid = pid; }

// Also called from the console's control handler, on a thread of its own.
void kill_child() noexcept {
  const int pid = child_pid.exchange(0);
  if (pid <= 0) return;
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return;
  ::TerminateProcess(h, 1);
  ::WaitForSingleObject(h, 5000);
  ::CloseHandle(h);
}

}  // namespace mzq
