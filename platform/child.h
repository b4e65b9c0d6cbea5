// The one other program the game may be waiting on (curl for the update
// check), kept here so that every way out, a signal handler included, can end
// it first instead of leaving it to write files after the game has gone.
#pragma once

namespace mzq {

void set_child(int pid) noexcept;  // 0: none running
void kill_child() noexcept;        // async-signal-safe: SIGKILL and reap; no-op when none

}  // namespace mzq
