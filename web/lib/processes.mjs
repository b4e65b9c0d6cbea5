// Signals to the processes the server starts. Each game and each replay
// leads a process group of its own, so what it started goes with it.
import fs from 'node:fs';

export function signal(pid, sig) {
  try {
    process.kill(pid, sig);
    return true;
  } catch {
    return false; // gone already
  }
}

export const signalGroup = (pid, sig) => signal(-pid, sig);

const readOr = (file, or) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return or;
  }
};
const BOOT = readOr('/proc/sys/kernel/random/boot_id', '').replace(/-/g, '').slice(0, 8);

// What tells a process from a later one given its number: the boot and
// the clock tick it started at (/proc/PID/stat's 22nd field). Null where
// there is no /proc to say.
export function startStamp(pid) {
  const stat = readOr(`/proc/${pid}/stat`, null);
  if (stat === null || !/^[0-9a-f]{8}$/.test(BOOT)) return null;
  const start = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  return /^\d+$/.test(start) ? `${BOOT}.${start}` : null;
}

// A running process's stamp is its own for good: read once.
export const OWN_STAMP = startStamp(process.pid);

// Whether the process that stamped something `stamp` (null: unknown) as
// `pid` still runs. Without a stamp the number alone must do, and a
// process that took it since passes for the one that is gone.
export function stillRuns(pid, stamp) {
  if (pid === process.pid) return !stamp || stamp === OWN_STAMP;
  try {
    process.kill(pid, 0);
  } catch (e) {
    if (e.code === 'ESRCH') return false;
    // EPERM: another user's process has the number
  }
  if (!stamp) return true;
  const now = startStamp(pid);
  return now === null || now === stamp;
}
