// What the Node benches measure with: a process's figures from /proc, and
// percentiles.
import fs from 'node:fs';

export const HZ = 100; // clock ticks per second in /proc/PID/stat on Linux

// A `NAME: N kB` line of /proc/PID/FILE (status: VmRSS; smaps_rollup: Pss), 0 when gone.
export const kb = (pid, file = 'status', field = 'VmRSS') => {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
};

// The CPU a process has had, user and system, in clock ticks.
export const cpuTicks = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]); // utime, stime
  } catch {
    return 0;
  }
};

// Spread into Math.max, a few hundred thousand samples overflow the stack.
export const most = (xs) => xs.reduce((a, b) => Math.max(a, b), -Infinity);
export const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
export const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
