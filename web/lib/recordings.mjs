// The recordings of finished games, kept a while for their pages to fetch.
//
// Each game writes its recording here as it plays (the game's --record,
// livePath()), under an id of 128 random bits that only the game's page is
// told, and it is kept once the game ends. An asciicast of it is made on the first
// request by the game binary itself (--replay FILE --cast -), bounded in
// time and size, one replay at a time per address and a few in all, and
// kept beside it for the next request.
//
// Kept at most `max` of them (past it, the oldest of the address that
// holds the most goes), for `ttlMs`, in `maxBytes` in all (past it, the
// oldest go first). Each address has its share: `perAddress` of them and a
// quarter of the bytes, casts included. Its own oldest make room for its new
// one; one larger than its share is not kept, whoever else it would push out. The folder is made when the
// first game records and goes with the server (a dead server's by the next
// one's sweep, by the pid and start in its name).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { REPLAY_MISFIT } from '../public/protocol.js';
import { addressKey, Counts } from './admission.mjs';
import { copyNotices, FOLDER_OWNER, FOLDER_PREFIX_REC } from './game.mjs';
import { RECORDING_LIMITS } from './options.mjs';
import { signalGroup } from './processes.mjs';
import { CAST_WORDS, NOT_THE_PAGE } from './words.mjs';

// A replay asked to stop removes its scratch folder; one that lingers is killed.
const KILL_AFTER_MS = 2000;
// One address holds at most this share of the store's bytes.
const SHARES = 4;

export const newRecordingId = () => crypto.randomBytes(16).toString('hex');
const validId = (id) => typeof id === 'string' && /^[0-9a-f]{32}$/.test(id);

// The last entry's kind (`T cut` when the game stopped recording at its cap).
export function lastLine(file, size) {
  const fd = fs.openSync(file, 'r');
  try {
    const tail = Buffer.alloc(Math.min(size, 64));
    fs.readSync(fd, tail, 0, tail.length, size - tail.length);
    const line = tail.toString('latin1').trimEnd().split('\n').at(-1);
    return /^\d+ (\S+)$/.exec(line)?.[1] ?? null;
  } finally {
    fs.closeSync(fd);
  }
}

// Why a cast could not be had: `kind` for the HTTP answer, `said` (words.mjs)
// for the player; the message is the Simplified text, for the log and tests.
class CastError extends Error {
  constructor(kind, said) {
    super(said.text);
    this.kind = kind;
    this.said = said;
  }
}

// `env(folder)`: the replay's environment, run in the store's folder.
export class Recordings {
  constructor({ binary, notices, env, limits = {}, dir = os.tmpdir(), now = Date.now }) {
    this.binary = binary;
    this.notices = notices;
    this.env = env;
    this.limits = { ...RECORDING_LIMITS, ...limits };
    this.parent = dir;
    this.now = now;
    this.folder = null;
    this.kept = new Map(); // id -> {addr, at, bytes, cast (its path once made), making, stop}
    this.held = new Set(); // ids of kept ones that hold()
    this.onKept = null; // (id) once one is kept
    this.running = new Counts(); // replays running, per address
    this.children = new Set();
    this.sweeper = setInterval(() => this.expire(), Math.min(60000, this.limits.ttlMs)).unref();
  }

  get enabled() {
    return this.limits.max > 0;
  }

  file(id, ext) {
    return path.join(this.folder, `${id}.${ext}`);
  }

  ensureFolder() {
    if (this.folder) return;
    const folder = fs.mkdtempSync(path.join(this.parent, `${FOLDER_PREFIX_REC}${FOLDER_OWNER}`));
    try {
      copyNotices(this.notices, folder); // a replay reads the notices the game read
    } catch (e) {
      fs.rmSync(folder, { recursive: true, force: true });
      throw e;
    }
    this.folder = folder;
  }

  // Where a running game records itself: here, beside the finished ones, so
  // that it grows on their disk (not in a memory-backed TMPDIR) and keep()
  // takes it by a rename. Null (the game's own folder) when the folder
  // cannot be made.
  livePath(id) {
    if (!this.enabled || !validId(id)) return null;
    try {
      this.ensureFolder();
    } catch {
      return null;
    }
    return this.file(id, 'live');
  }

  // Takes a finished game's recording (moved, not copied: the game's folder
  // goes next). False when there is none or it cannot be kept.
  keep(id, from, addr) {
    if (!this.enabled || !validId(id)) return false;
    let bytes;
    try {
      const st = fs.lstatSync(from);
      if (!st.isFile() || st.size > this.share) return false;
      bytes = st.size;
      this.ensureFolder();
      fs.renameSync(from, this.file(id, 'rec'));
    } catch {
      return false;
    }
    const cut = lastLine(this.file(id, 'rec'), bytes) === 'cut';
    this.kept.set(id, { addr: addressKey(addr), at: this.now(), bytes, cut, cast: null, making: null, stop: null });
    this.trim(id);
    this.onKept?.(id);
    return true;
  }

  // Whether the game stopped recording at its size cap: the recording
  // holds the game up to there.
  isCut(id) {
    return this.kept.get(id)?.cut ?? false;
  }

  get share() {
    return this.limits.maxBytes / SHARES;
  }

  has(id) {
    this.expire();
    return validId(id) && this.kept.has(id);
  }

  recordingPath(id) {
    return this.has(id) ? this.file(id, 'rec') : null;
  }

  // Room for `id`, just kept or grown by its cast (which stays): while the
  // store holds too many, the oldest of the address holding the most go;
  // then its address's own oldest while it holds more than its share, then
  // the oldest of all while the store holds too many bytes.
  trim(id) {
    for (let k; this.count() > this.limits.max && (k = this.oldestOfMost(id)) !== null;) this.drop(k);
    const addr = this.kept.get(id).addr;
    const older = (mine) =>
      [...this.kept.keys()].filter((k) => k !== id && !this.held.has(k) && (!mine || this.kept.get(k).addr === addr));
    const sum = (mine) =>
      [...this.kept].filter(([k, e]) => !this.held.has(k) && (!mine || e.addr === addr)).map(([, e]) => e);
    const count = (mine) => sum(mine).length;
    const bytes = (mine) => sum(mine).reduce((n, e) => n + e.bytes, 0);
    for (const [mine, most, share] of [
      [true, this.limits.perAddress, this.share],
      [false, this.limits.max, this.limits.maxBytes],
    ]) {
      for (const k of older(mine)) {
        if (count(mine) <= most && bytes(mine) <= share) break;
        this.drop(k);
      }
    }
  }

  // The store full by count: the oldest of the address that holds the most
  // goes (`id` aside), so that one address's churn, with its share always
  // full, pushes out its own and never another's few.
  oldestOfMost(id) {
    const held = new Counts();
    for (const [k, e] of this.kept) if (!this.held.has(k)) held.add(e.addr);
    let pick = null;
    for (const [k, e] of this.kept) {
      if (this.held.has(k)) continue;
      if (k !== id && (pick === null || held.get(e.addr) > held.get(this.kept.get(pick).addr))) pick = k;
    }
    return pick;
  }

  expire() {
    const old = this.now() - this.limits.ttlMs;
    for (const [id, e] of this.kept) if (e.at <= old && !this.held.has(id)) this.drop(id);
  }

  // The results board's recordings are held while their rows stand: no
  // expiry, outside the count and bytes above (each is at most the
  // recording cap), and at most `limits.held` of them. A release lets one
  // expire as any other.
  hold(id) {
    if (!this.kept.has(id) || this.held.has(id) || this.held.size >= this.limits.held) return false;
    this.held.add(id);
    return true;
  }

  release(id) {
    this.held.delete(id);
  }

  count() {
    return this.kept.size - this.held.size;
  }

  drop(id) {
    const e = this.kept.get(id);
    if (!e) return;
    this.kept.delete(id);
    this.held.delete(id);
    e.stop?.('gone');
    for (const ext of ['rec', 'cast', 'cast.part']) fs.rmSync(this.file(id, ext), { force: true });
  }

  // The cast's path, made now if need be. Rejects with a CastError.
  cast(id, addr) {
    if (!this.has(id)) return Promise.reject(new CastError('gone', CAST_WORDS.gone));
    const e = this.kept.get(id);
    if (e.cast) return Promise.resolve(e.cast);
    if (e.making) return e.making; // the same replay serves both requests
    if (this.running.get(addressKey(addr)) >= this.limits.replaysPerAddress)
      return Promise.reject(new CastError('busy', CAST_WORDS.busy));
    if (this.children.size >= this.limits.replays) return Promise.reject(new CastError('full', CAST_WORDS.full));
    this.running.add(addressKey(addr));
    e.making = this.replay(id, e).finally(() => {
      e.making = null;
      this.running.remove(addressKey(addr));
    });
    return e.making;
  }

  // The game replays the recording into a pipe; what it writes goes to a
  // file, renamed into place once the replay has played through. The cast
  // stays with its recording, within their address's share: one that would
  // pass it is too big, rather than pushing out other players' recordings.
  replay(id, e) {
    const part = this.file(id, 'cast.part');
    const done = this.file(id, 'cast');
    const room = Math.min(this.limits.castBytes, this.share - e.bytes);
    return new Promise((resolve, reject) => {
      const out = fs.createWriteStream(part, { flags: 'wx', mode: 0o600 });
      let child;
      try {
        child = spawn(this.binary, ['--replay', this.file(id, 'rec'), '--cast', '-'], {
          cwd: this.folder,
          // Its scratch folder here too, so that none outlives the store;
          // and it ends with this process, which holds the other end of its pipe.
          env: { ...this.env(this.folder), TMPDIR: this.folder, MZQ_PARENT_PID: String(process.pid) },
          stdio: ['ignore', 'pipe', 'pipe'],
          detached: true, // a group of its own, killed whole
        });
      } catch {
        out.destroy();
        fs.rmSync(part, { force: true });
        return reject(new CastError('failed', CAST_WORDS.failed));
      }
      this.children.add(child);
      let bytes = 0;
      let why = null;
      let stderr = '';
      let killer = null;
      const signal = (sig) => signalGroup(child.pid, sig);
      const kill = (reason) => {
        why ??= reason;
        if (killer) return;
        signal('SIGTERM');
        killer = setTimeout(() => signal('SIGKILL'), KILL_AFTER_MS);
      };
      e.stop = kill;
      const timer = setTimeout(() => kill('timeout'), this.limits.replayMs);
      child.stdout.on('data', (chunk) => {
        bytes += chunk.length;
        if (bytes > room) return kill('too-big');
        if (!out.write(chunk)) child.stdout.pause();
      });
      out.on('drain', () => child.stdout.resume());
      out.on('error', () => kill('failed'));
      child.stderr.on('data', (d) => {
        stderr = (stderr + d).slice(-1024);
      });
      child.on('error', () => {
        why ??= 'failed';
      });
      child.on('close', (code) => {
        clearTimeout(timer);
        clearTimeout(killer);
        this.children.delete(child);
        e.stop = null;
        out.end(() => {
          const reason = !this.kept.has(id)
            ? 'gone'
            : (why ?? (code === 0 ? null : code === REPLAY_MISFIT ? 'misfit' : 'failed'));
          if (reason) {
            fs.rmSync(part, { force: true });
            return reject(Object.assign(new CastError(reason, CAST_WORDS[reason]), { stderr }));
          }
          try {
            fs.renameSync(part, done);
          } catch {
            return reject(new CastError('failed', CAST_WORDS.failed));
          }
          e.cast = done;
          e.bytes += bytes;
          this.trim(id);
          resolve(done);
        });
      });
    });
  }

  // Every replay stopped, every file gone.
  close() {
    clearInterval(this.sweeper);
    for (const child of this.children) signalGroup(child.pid, 'SIGKILL');
    this.kept.clear();
    this.held.clear();
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
    this.folder = null;
  }
}

const STATUS = { busy: 429, full: 503, timeout: 500, 'too-big': 500, misfit: 500, failed: 500, gone: 404 };

const HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-store',
};

function plain(res, status, text, extra = {}) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...HEADERS, ...extra });
  res.end(`${text}\n`);
}

// An answer the page shows the player: its words as JSON, which the page
// translates (words.mjs).
function told(res, status, said) {
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', ...HEADERS });
  res.end(`${JSON.stringify(said)}\n`);
}

// Only the game's own page asks: a browser says where a request comes from
// (Sec-Fetch-Site, Origin), and anything but this page is turned away, so
// no other site can make a player's browser fetch or replay one. A client
// that says nothing (curl) needs the id, as the page does.
function fromThePage(req, originOk) {
  const site = req.headers['sec-fetch-site'];
  if (site !== undefined && site !== 'same-origin') return false;
  const origin = req.headers.origin;
  return origin === undefined || originOk(origin);
}

export const RECORDING_PATH = /^\/recording\/([^/]*)\.(rec|cast)$/;

// GET /recording/<id>.rec and /recording/<id>.cast. `say` logs.
export function serveRecording(req, res, { store, addr, originOk, say }) {
  const [, id, ext] = RECORDING_PATH.exec((req.url ?? '').split('?')[0]) ?? [];
  if (req.method !== 'GET') return plain(res, 405, 'method not allowed', { Allow: 'GET' });
  if (!fromThePage(req, originOk)) {
    say({ event: 'refused', addr, reason: 'recording-origin' });
    return told(res, 403, NOT_THE_PAGE);
  }
  if (!store.has(id)) return told(res, 404, CAST_WORDS.gone);
  const name = `mzq-${id.slice(0, 8)}${store.isCut(id) ? '-cut' : ''}.${ext}`;
  const send = (file, type) => {
    const stream = fs.createReadStream(file);
    stream.once('open', (fd) => {
      const size = fs.fstatSync(fd).size;
      res.writeHead(200, {
        'Content-Type': type,
        'Content-Length': size,
        'Content-Disposition': `attachment; filename="${name}"`,
        ...HEADERS,
      });
      stream.pipe(res);
    });
    stream.once('error', () => {
      if (!res.headersSent) told(res, 404, CAST_WORDS.gone);
      else res.destroy();
    });
  };
  if (ext === 'rec') return send(store.recordingPath(id), 'text/plain; charset=utf-8');
  const started = Date.now();
  return store.cast(id, addr).then(
    (file) => {
      say({ event: 'cast', addr, ms: Date.now() - started });
      send(file, 'application/x-asciicast');
    },
    (e) => {
      say({ event: 'cast', addr, error: e.kind, stderr: e.stderr?.trim().slice(-300) });
      told(res, STATUS[e.kind] ?? 500, e.said ?? CAST_WORDS.failed);
    },
  );
}
