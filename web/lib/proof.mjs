// A cleared level counts only once its own recording proves it: the game
// binary replays the recording headless (--replay FILE --events) and must
// tell the same clear, of the same level and difficulty, at the same moment
// and in the same time to the millisecond. The game's word alone (its
// browser.events) is what a modified client or a bot would forge.
//
// A replay here is bounded as a cast is (recordings.mjs): in time, in what
// it may print, and in memory; and one at a time per address, a few in
// all. A proof waits its turn rather than being turned away: a result
// refused for a busy server would be lost for good.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { LANGS, REPLAY_MISFIT } from '../public/protocol.js';
import { addressKey } from './admission.mjs';
import { parseEvent } from './events.mjs';
import { RECORDING_LIMITS } from './options.mjs';
import { signalGroup } from './processes.mjs';

export const PROOF_LIMITS = Object.freeze({
  replayMs: RECORDING_LIMITS.replayMs,
  replays: RECORDING_LIMITS.replays, // at once in all; one per address
  // Resident memory: a sanitized build's replay stays far below it.
  rssBytes: 512 << 20,
  // What --events prints for a whole game is a few kilobytes.
  outBytes: 1 << 20,
  // Proofs waiting behind the one running, per address.
  queued: 16,
  // How long the recording may lag behind the event that claims the clear.
  lagMs: 2000,
});
// How often a running replay's memory is looked at (from its start): no
// limit of the kernel's will do, as a sanitized build maps terabytes it
// never touches, and what is touched in this time is little.
const WATCH_MS = 20;
const KILL_AFTER_MS = 2000;

// The recording's first lines: its format, the game's version that made
// it and its language (null where it names none: the source language's),
// or null for a file that is no recording.
export function recordingHeader(file) {
  let text;
  try {
    const fd = fs.openSync(file, 'r');
    try {
      const buf = Buffer.alloc(512);
      text = buf.toString('latin1', 0, fs.readSync(fd, buf, 0, buf.length, 0));
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
  const [first, second = '', ...rest] = text.split('\n');
  const format = /^mzq recording (\d+)$/.exec(first)?.[1];
  const game = /^game (\S+)$/.exec(second)?.[1];
  if (!format || !game) return null;
  // The language is the first entry, past any comment.
  const entry = rest.find((l) => l.trim() !== '' && !l.startsWith('#')) ?? '';
  return { format: Number(format), game, lang: /^0 lang (\S+)$/.exec(entry)?.[1] ?? null };
}

// The binary's version as its recordings name it ("v1.1"), asked once per
// binary: a new build in its place is asked again.
const versions = new Map();
export function gameVersion(binary) {
  let key;
  try {
    const st = fs.statSync(binary);
    key = `${binary}\0${st.mtimeMs}\0${st.size}`;
  } catch {
    return Promise.resolve(null);
  }
  if (!versions.has(key)) {
    const asked = new Promise((resolve) => {
      let out = '';
      let child;
      try {
        child = spawn(binary, ['--version'], { stdio: ['ignore', 'pipe', 'ignore'] });
      } catch {
        return resolve(null);
      }
      child.stdout.on('data', (d) => {
        out += d;
      });
      child.on('error', () => resolve(null));
      child.on('close', (code) => resolve(code === 0 ? (/^mzq (\S+)/.exec(out)?.[1] ?? null) : null));
    });
    versions.set(key, asked);
    asked.then((v) => v ?? versions.delete(key)); // a failure is asked again next time
  }
  return versions.get(key);
}

const refused = (reason, detail) => ({ ok: false, reason, ...(detail ? { detail } : {}) });

// Resident and peak memory of a running process, in bytes (Linux).
function memoryOf(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
    const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? 0) * 1024;
    return { rss: kb('VmRSS'), peak: kb('VmHWM') };
  } catch {
    return null;
  }
}

// The replay's events: runs `binary --replay file --events` in `cwd`.
// Resolves {events, code, stderr, ms, peakRss} or {why} (timeout, memory,
// too-big, failed).
function replayEvents({ binary, file, cwd, env, limits, children }) {
  return new Promise((resolve) => {
    const started = Date.now();
    let child;
    try {
      child = spawn(binary, ['--replay', file, '--events'], {
        cwd,
        env: { ...env, TMPDIR: cwd, MZQ_PARENT_PID: String(process.pid) },
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true, // a group of its own, killed whole
      });
    } catch (e) {
      return resolve({ why: 'failed', detail: e.message });
    }
    children?.add(child);
    let out = '';
    let bytes = 0;
    let stderr = '';
    let why = null;
    let killer = null;
    let peakRss = 0;
    const kill = (reason) => {
      why ??= reason;
      if (killer) return;
      signalGroup(child.pid, 'SIGTERM');
      killer = setTimeout(() => signalGroup(child.pid, 'SIGKILL'), KILL_AFTER_MS);
    };
    const timer = setTimeout(() => kill('timeout'), limits.replayMs);
    const look = () => {
      const m = memoryOf(child.pid);
      if (!m) return;
      peakRss = Math.max(peakRss, m.peak, m.rss);
      if (m.rss > limits.rssBytes) kill('memory');
    };
    child.once('spawn', look);
    const watch = setInterval(look, WATCH_MS);
    child.stdout.on('data', (chunk) => {
      bytes += chunk.length;
      if (bytes > limits.outBytes) return kill('too-big');
      out += chunk.toString('latin1');
    });
    child.stderr.on('data', (d) => {
      stderr = (stderr + d).slice(-1024);
    });
    child.on('error', (e) => {
      why ??= 'failed';
      stderr ||= e.message;
    });
    child.on('close', (code) => {
      children?.delete(child);
      clearTimeout(timer);
      clearTimeout(killer);
      clearInterval(watch);
      const ms = Date.now() - started;
      if (why) return resolve({ why, detail: stderr.trim().slice(-300) || undefined, ms, peakRss });
      const events = out
        .split('\n')
        .map(parseEvent)
        .filter((e) => e !== null);
      resolve({ events, code, stderr: stderr.trim().slice(-300), ms, peakRss });
    });
  });
}

const sameLevel = (e, claim) =>
  e.name === 'clear' &&
  e.fields.chapter === String(claim.chapter) &&
  e.fields.level === String(claim.level) &&
  e.fields.difficulty === claim.difficulty;

// Whether `recording` proves `claim` ({at, chapter, level, difficulty, ms}:
// the clear as the game told it, at its clock's `at`, in `ms` from entering
// the level). Resolves {ok: true, ms, peakRss} or {ok: false, reason,
// detail}: reason one of version (made by another version of the game),
// malformed (no recording), no-clear (the replay clears no such level),
// time (it does, in another time or at another moment), timeout, memory,
// too-big, failed. Never rejects. `children`: a set that holds the replay
// while it runs.
export async function prove({
  binary,
  recording,
  claim,
  cwd = path.dirname(recording),
  env = {},
  limits = {},
  children,
}) {
  const lim = { ...PROOF_LIMITS, ...limits };
  const header = recordingHeader(recording);
  if (!header) return refused('malformed', 'not a recording');
  const version = await gameVersion(binary);
  if (!version) return refused('failed', `${binary} --version told no version`);
  if (header.game !== version) return refused('version', `recorded with ${header.game}, this is ${version}`);
  const run = await replayEvents({ binary, file: recording, cwd, env, limits: lim, children });
  if (run.why) return refused(run.why, run.detail);
  // A replay of a recording cut at the clear ends off the game's track
  // (its closing text waits on the clock): what it told before counts.
  if (run.code !== 0 && run.code !== REPLAY_MISFIT) {
    return refused(run.code === 2 ? 'malformed' : 'failed', run.stderr || `exit status ${run.code}`);
  }
  const clears = run.events.filter((e) => sameLevel(e, claim));
  const told = { ms: run.ms, peakRss: run.peakRss };
  if (clears.some((e) => e.ms === claim.at && e.fields.ms === String(claim.ms))) return { ok: true, ...told };
  if (clears.length === 0) {
    const why = run.code === REPLAY_MISFIT && run.stderr ? `; ${run.stderr}` : '';
    return { ...refused('no-clear', `the replay clears no level ${claim.level} ${claim.difficulty}${why}`), ...told };
  }
  const seen = clears.map((e) => `${e.fields.ms} ms at ${e.ms}`).join(', ');
  return { ...refused('time', `claimed ${claim.ms} ms at ${claim.at}, the replay: ${seen}`), ...told };
}

// The recording as it is now, up to its last whole line, copied to `to`:
// a game still playing goes on writing to it. Waits (up to `lagMs`) for
// the recording to reach `at` by its clock, the moment of the event that
// made the proof: the game writes the two apart.
export async function snapshot(from, to, at, lagMs = PROOF_LIMITS.lagMs) {
  const end = Date.now() + lagMs;
  for (;;) {
    const text = await fs.promises.readFile(from, 'latin1');
    const whole = text.slice(0, text.lastIndexOf('\n') + 1);
    const last = /(?:^|\n)(\d+) [^\n]*\n$/.exec(whole)?.[1];
    if ((last !== undefined && Number(last) >= at) || Date.now() >= end) {
      await fs.promises.writeFile(to, whole, { encoding: 'latin1', mode: 0o600 });
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Proofs in turn: one at a time per address, `replays` at once in all,
// each address's in the order they came.
// `env(folder)`: a replay's environment, run in that folder; `onIdle()`
// once none runs nor waits.
export class Prover {
  constructor({ binary, env = () => ({}), limits = {}, onIdle = () => {} }) {
    this.binary = binary;
    this.env = env;
    this.onIdle = onIdle;
    this.limits = { ...PROOF_LIMITS, ...limits };
    this.queues = new Map(); // address -> [job]
    this.busy = new Set(); // addresses with a proof running
    this.closed = false;
    this.children = new Set();
  }

  // Whether a proof runs or waits.
  get pending() {
    return this.busy.size > 0 || this.queues.size > 0;
  }

  // Resolves as prove() does; refused 'busy' past the queue's bound.
  submit(addr, job) {
    const key = addressKey(addr);
    const queue = this.queues.get(key) ?? [];
    if (this.closed) return Promise.resolve(refused('failed', 'the server is stopping'));
    if (queue.length >= this.limits.queued) return Promise.resolve(refused('busy', `${queue.length} proofs waiting`));
    return new Promise((resolve) => {
      queue.push({ job, resolve });
      this.queues.set(key, queue);
      this.next();
    });
  }

  next() {
    for (const [key, queue] of this.queues) {
      if (this.busy.size >= this.limits.replays) return;
      if (this.busy.has(key)) continue;
      const { job, resolve } = queue.shift();
      if (queue.length === 0) this.queues.delete(key);
      this.busy.add(key);
      const done = (r) => {
        this.busy.delete(key);
        resolve(r);
        this.next();
        if (!this.pending) this.onIdle();
      };
      Promise.resolve()
        .then(() =>
          job((args) =>
            prove({
              binary: this.binary,
              limits: this.limits,
              children: this.children,
              ...args,
              env: this.env(args.cwd),
            }),
          ),
        )
        .then(done, (e) => done(refused('failed', e?.message ?? String(e))));
    }
  }

  close() {
    this.closed = true;
    for (const queue of this.queues.values()) for (const { resolve } of queue) resolve(refused('failed', 'stopped'));
    this.queues.clear();
    for (const child of this.children) signalGroup(child.pid, 'SIGKILL');
  }
}

// Each clear of a browser game, proved by its recording so far and, once
// proved, added to the results (`store.add`) under the player's name as
// the page last sent it (`cleanName`d); the page is told either way, and
// the log says why a proof was refused.
export class ProvedResults {
  constructor({ prover, store, cleanName, serverName, recordings, say, now = Date.now }) {
    Object.assign(this, { prover, store, cleanName, serverName, recordings, say, now });
  }

  follow(session) {
    session.on('level', (msg) => {
      if (msg.what !== 'clear') return;
      // A failure here is one result's, never the server's.
      this.prove(session, msg).catch((e) => this.say({ event: 'error', in: 'proof', error: e?.message ?? String(e) }));
    });
  }

  async prove(session, msg) {
    const at = this.now();
    const { game, recording: id, who } = session;
    const claim = { at: msg.at, chapter: msg.chapter, level: msg.level, difficulty: msg.difficulty, ms: msg.ms };
    const words = { event: 'proof', ...who, session: session.id, level: msg.level, difficulty: msg.difficulty };
    const told = (r) => {
      this.say({
        ...words,
        ms: msg.ms,
        proved: r.ok ? 'yes' : 'no',
        reason: r.reason,
        detail: r.detail,
        replay_ms: r.ms,
      });
      session.proved(msg.n, r.ok);
      return r;
    };
    if (!id || !game.recording) return told(refused('no-recording', 'the server records no game'));
    const result = await this.prover.submit(who.addr, async (proveIt) => {
      const cwd = this.recordings.folder ?? game.folder;
      const copy = path.join(cwd, `${id}.proof-${msg.n}`);
      try {
        try {
          await snapshot(game.recording, copy, msg.at);
        } catch (e) {
          // The game has ended meanwhile: its recording is the kept one now.
          const kept = e.code === 'ENOENT' && this.recordings.recordingPath(id);
          if (!kept) return refused('no-recording', 'the recording is gone');
          await snapshot(kept, copy, msg.at);
        }
        const header = recordingHeader(copy);
        const r = await proveIt({ recording: copy, claim, cwd });
        return { ...r, lang: header?.lang };
      } finally {
        fs.rmSync(copy, { force: true });
      }
    });
    told(result);
    if (!result.ok || !this.store) return result;
    const name = this.cleanName(session.playerName);
    if (name === null) {
      this.say({ ...words, event: 'result', ms: msg.ms, skipped: 'no-name' });
      return result;
    }
    const entry = {
      level: msg.level,
      difficulty: msg.difficulty,
      lang: result.lang ?? LANGS[0],
      ms: msg.ms,
      name,
      at,
      server: this.serverName,
      recording: id,
    };
    try {
      // The same clear told again is a duplicate: the log says so.
      const stored = await this.store.add(entry);
      if (stored !== 'stored') this.say({ ...words, event: 'result', ms: msg.ms, stored });
    } catch (e) {
      this.say({ ...words, event: 'result', ms: msg.ms, error: e?.message ?? String(e) });
    }
    return result;
  }
}
