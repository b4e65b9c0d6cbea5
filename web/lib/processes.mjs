// Signals to the processes the server starts. Each game and each replay
// leads a process group of its own, so what it started goes with it.
export function signal(pid, sig) {
  try {
    process.kill(pid, sig);
    return true;
  } catch {
    return false; // gone already
  }
}

export const signalGroup = (pid, sig) => signal(-pid, sig);
