// A systemd unit's [Service] lines, and the seccomp sandbox they ask of
// systemd, read as systemd reads them, for sandbox.cpp to load.
import { execFileSync } from 'node:child_process';
import os from 'node:os';

// Each key's values in order, from the [Service] section.
export function serviceLines(text) {
  const lines = new Map();
  let section = null;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#') || line.startsWith(';')) continue;
    const s = /^\[(.+)\]$/.exec(line);
    if (s) {
      section = s[1];
      continue;
    }
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (section === 'Service' && m) lines.set(m[1], [...(lines.get(m[1]) ?? []), m[2]]);
  }
  return lines;
}

// Every group `systemd-analyze syscall-filter` knows, with its members.
function groups() {
  const known = new Map();
  let current = null;
  for (const line of execFileSync('systemd-analyze', ['syscall-filter'], {
    encoding: 'utf8',
  }).split('\n')) {
    if (/^@\S+$/.test(line)) known.set((current = line), []);
    else if (line === '') current = null;
    else if (current && !line.trim().startsWith('#')) known.get(current).push(line.trim());
  }
  return known;
}

function expand(name, known, seen = new Set()) {
  if (!name.startsWith('@')) return [name];
  if (!known.has(name)) throw new Error(`systemd knows no group ${name}`);
  if (seen.has(name)) return [];
  seen.add(name);
  return known.get(name).flatMap((n) => expand(n, known, seen));
}

// A list setting as systemd merges its lines: the first line makes it an
// allow-list, or a deny-list when it starts with ~; a later line of the
// other kind takes its names out; an empty one starts again. An allow-list
// of calls starts from @default.
function mergeList(values, { start = [], words = (w) => [w], none = null } = {}) {
  let set = null;
  let allow = false;
  for (const value of values) {
    if (value.trim() === '' || value.trim() === none) {
      set = value.trim() === none ? new Set() : null;
      allow = value.trim() === none;
      continue;
    }
    const invert = value.startsWith('~');
    if (set === null) {
      set = new Set();
      allow = !invert;
      if (allow) for (const n of start) set.add(n);
    }
    for (const word of value.replace(/^~/, '').trim().split(/\s+/)) {
      for (const n of words(word.replace(/:.*$/, ''))) {
        if (invert !== allow) set.add(n);
        else set.delete(n);
      }
    }
  }
  return set && { allow, names: [...set].sort() };
}

// What the unit asks: { calls: {allow, names}, errno, native, families: {allow, names} },
// each null when the unit does not set it.
export function sandboxOf(unitText) {
  const lines = serviceLines(unitText);
  const known = groups();
  const calls = mergeList(lines.get('SystemCallFilter') ?? [], {
    start: expand('@default', known),
    words: (w) => expand(w, known),
  });
  const errnoName = (lines.get('SystemCallErrorNumber') ?? []).at(-1);
  const errno =
    errnoName === undefined || errnoName === 'kill'
      ? 0
      : /^\d+$/.test(errnoName)
        ? Number(errnoName)
        : os.constants.errno[errnoName];
  if (errno === undefined) throw new Error(`SystemCallErrorNumber=${errnoName}: not an errno this test knows`);
  const archs = (lines.get('SystemCallArchitectures') ?? []).join(' ').split(/\s+/).filter(Boolean);
  if (archs.some((a) => a !== 'native')) throw new Error(`SystemCallArchitectures=${archs}: only native is run here`);
  const families = mergeList(lines.get('RestrictAddressFamilies') ?? [], {
    none: 'none',
  });
  return { calls, errno, native: archs.includes('native'), families };
}

// sandbox.cpp's arguments for it, the calls written to `callsFile`.
export function sandboxArgs({ calls, errno, native, families }, callsFile, writeFile) {
  const args = [];
  if (calls) {
    writeFile(callsFile, `${calls.names.join('\n')}\n`);
    args.push('--calls', callsFile);
    if (!calls.allow) args.push('--deny');
  }
  if (errno) args.push('--errno', String(errno));
  if (native) args.push('--native');
  if (families) args.push(families.allow ? '--families' : '--deny-families', families.names.join(','));
  return args;
}
