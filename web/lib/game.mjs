// One running game: its own working folder, the game binary in a pty, and the
// notes it leaves in its folder (the save code, the login, a page to open).
//
// The pty pair comes from node-pty's native module, but the game is started
// by child_process: node-pty's own spawn puts the pty on standard error too,
// and the game's standard error (its last words, a sanitizer's report) must
// not reach the player's page. Started detached, the game leads a session
// and a process group of its own without a controlling terminal, so the
// kernel sends it neither SIGWINCH nor SIGHUP: resize() and stop() send them.
// When the server dies, its masters close and the game reads the hang-up on
// its terminal; that is why no other process may hold a master (fds.mjs).
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import tty from 'node:tty';

import { EVENTS_NOTE, EventsTail, place } from './events.mjs';
import { closeOnExec, nonBlocking } from './fds.mjs';
import { OWN_STAMP, signal as signalProcess, signalGroup, stillRuns } from './processes.mjs';

const require = createRequire(import.meta.url);
const { requireBinary } = require('@lydell/node-pty/requireBinary.js');
const native = requireBinary('pty.node');

// util-linux's: a new session, then the terminal on standard input made its own.
const SETSID = ['/usr/bin/setsid', '/bin/setsid'].find((p) => fs.existsSync(p));

const SAVE_FILE = 'userdata.txt';
// Notes the game leaves when it knows a browser is in front of it.
const LOGIN_NOTE = 'browser.login';
export const OPEN_NOTE = 'browser.open';
const KILL_AFTER_MS = 3000;
const DRAIN_MS = 150;
const STDERR_KEEP = 2048;
// Input the pty would not take yet, kept for it up to this many bytes, and
// offered again this often.
const INPUT_HELD_MAX = 1 << 16;
const INPUT_RETRY_MS = 10;
// Passed through to the game; nothing else of the server's environment is.
const PASSED_ENV = ['PATH', 'MZQ_SITE', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

// Each folder names the server that made it, so that the next server can
// tell the folders of a dead one from those of one still running: its pid
// and start (a pid alone may be another process's by then).
const FOLDER_PREFIX = 'mzq-web-';
// The finished games' recordings, kept a while (recordings.mjs).
export const FOLDER_PREFIX_REC = 'mzq-rec-';
// What follows the prefix in the name of a folder of this server.
export const FOLDER_OWNER = `${process.pid}-${OWN_STAMP ? `${OWN_STAMP}-` : ''}`;
// A server before the start was named has its pid alone.
const folderOwner = (name) => {
  const m = /^mzq-(?:web|rec)-(\d+)-(?:([0-9a-f]{8}\.\d+)-)?/.exec(name);
  return m && { pid: Number(m[1]), stamp: m[2] ?? null };
};
// Each game records itself, as --record does in a terminal, in a folder of
// its folder: the server watches the folder for the notes, and every line
// of the recording would wake it (fs.watch sees no deeper).
const RECORDING = path.join('rec', 'session.rec');

export function gameEnv(folder) {
  const env = { HOME: folder, TERM: 'xterm-256color', LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', MZQ_BROWSER: '1' };
  for (const name of PASSED_ENV) if (process.env[name] !== undefined) env[name] = process.env[name];
  env.PATH ??= '/usr/local/bin:/usr/bin:/bin';
  return env;
}

export function copyNotices(from, to) {
  const strings = path.join(to, 'strings');
  fs.mkdirSync(strings);
  let names;
  try {
    names = fs.readdirSync(from).filter((n) => n.endsWith('.mzq'));
  } catch {
    return; // no notices: the game shows empty pages
  }
  for (const name of names) fs.copyFileSync(path.join(from, name), path.join(strings, name));
}

// Node's spawn, failing for want of descriptors, keeps the parent's end of
// the standard error pipe for good: so that it never comes to that, there
// must be room for the pipes it makes before it is called.
export const SPAWN_FDS = 6;
function haveDescriptors(n) {
  const fds = [];
  try {
    for (let i = 0; i < n; ++i) fds.push(fs.openSync('/dev/null', 'r'));
  } finally {
    for (const fd of fds) fs.closeSync(fd);
  }
}

const closeQuietly = (fd) => {
  try {
    fs.closeSync(fd);
  } catch {
    // closed already
  }
};

// An address the page may open: http(s), no blank or control character.
const openable = (url) => /^https?:\/\/[^\s/?#\x00-\x1f\x7f-\x9f][^\s\x00-\x1f\x7f-\x9f]*$/i.test(url);

// Removes the folders left by servers that are gone; returns their names.
export function sweepFolders(dir = os.tmpdir()) {
  const swept = [];
  let names;
  try {
    names = fs.readdirSync(dir);
  } catch {
    return swept;
  }
  const uid = process.getuid?.();
  for (const name of names) {
    const owner = folderOwner(name);
    if (!owner?.pid || stillRuns(owner.pid, owner.stamp)) continue;
    const folder = path.join(dir, name);
    try {
      const st = fs.lstatSync(folder);
      if (!st.isDirectory() || (uid !== undefined && st.uid !== uid)) continue;
      fs.rmSync(folder, { recursive: true, force: true });
      swept.push(name);
    } catch {
      // someone else's, or gone meanwhile
    }
  }
  return swept;
}

// Events: 'data' (Buffer), 'code' (string), 'login' (boolean), 'open' (url),
// 'event' ({ms, name, fields}: what the game tells of itself, events.mjs),
// 'exit' ({code, signal, stderr}). `where` is the player's place by those. Start with Game.start(), which resolves
// once the game runs and rejects, leaving nothing behind, when it cannot.
export class Game extends EventEmitter {
  static start(options) {
    let game;
    try {
      game = new Game(options);
    } catch (e) {
      return Promise.reject(e);
    }
    return game.started.then(() => game);
  }

  // `keep(file)`, when given, makes the game record itself and is handed the
  // recording once the game has ended, before its folder goes. `recordTo`:
  // where the recording grows, when not in the game's folder (the store's
  // disk, where the game's folder may be in memory); what keep() did not
  // take goes with the game.
  // `lang`: the game's --lang (one of LANGS), or null for the game's own choice.
  constructor({ binary, notices, cols, rows, keep, recordMax, recordTo = null, lang = null }) {
    super();
    this.keep = keep;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), `${FOLDER_PREFIX}${FOLDER_OWNER}`));
    this.events = new EventsTail(path.join(this.folder, EVENTS_NOTE));
    this.recording = keep ? (recordTo ?? path.join(this.folder, RECORDING)) : null;
    this.exited = false;
    this.lastCode = null;
    this.lastCodeAt = null;
    this.atLogin = false;
    this.where = { at: 'login' };
    this.stderr = '';
    this.input = [];
    this.inputHeld = 0;
    this.inputTimer = null;
    let pair;
    try {
      copyNotices(notices, this.folder);
      pair = native.open(cols, rows);
    } catch (e) {
      this.removeFolder();
      throw e;
    }
    const undo = () => {
      this.watcher?.close();
      closeQuietly(pair.slave);
      if (this.master) {
        this.master.once('close', () => this.removeFolder());
        this.master.destroy();
      } else {
        closeQuietly(pair.master);
        this.removeFolder();
      }
    };
    try {
      closeOnExec(pair.master);
      closeOnExec(pair.slave);
      nonBlocking(pair.master);
      this.master = new tty.ReadStream(pair.master);
      this.master.on('error', () => {}); // EIO once the game is gone: the close follows
      // No echo before the game takes the terminal nor after it gives it
      // back: a key the page sends then is not written to the screen.
      this.master.setRawMode(true);
      if (keep && !recordTo) fs.mkdirSync(path.join(this.folder, path.dirname(RECORDING)));
      this.watcher = fs.watch(this.folder, (_event, name) => this.readNotes(name));
      this.watcher.on('error', () => {});
      haveDescriptors(SPAWN_FDS);
      const args = [
        ...(lang ? ['--lang', lang] : []),
        ...(keep ? ['--record', this.recording, '--record-max', String(recordMax)] : []),
      ];
      this.child = spawn(SETSID ?? binary, SETSID ? ['--ctty', binary, ...args] : args, {
        cwd: this.folder,
        env: gameEnv(this.folder),
        stdio: [pair.slave, pair.slave, 'pipe'],
        detached: !SETSID,
      });
    } catch (e) {
      undo();
      throw e;
    }
    closeQuietly(pair.slave); // the game holds it now; its exit ends the master's reads
    this.masterFd = pair.master;

    this.started = new Promise((resolve, reject) => {
      this.child.once('spawn', () => {
        this.pid = this.child.pid;
        resolve();
      });
      // No process (EAGAIN, EMFILE, no such binary): nothing ran, no exit follows.
      this.child.once('error', (e) => {
        if (this.pid !== undefined) {
          this.stderr += String(e.message);
          return this.finish(null, null);
        }
        this.exited = true;
        undo();
        reject(e);
      });
    });
    this.started.catch(() => {});
    this.masterClosed = new Promise((resolve) => this.master.once('close', resolve));
    this.master.on('data', (chunk) => this.emit('data', chunk));
    this.child.stderr?.on('data', (chunk) => {
      this.stderr = (this.stderr + chunk.toString('utf8')).slice(-STDERR_KEEP);
    });
    this.child.on('exit', (code, signal) => this.finish(code, signal));
  }

  readNotes(name) {
    if (name === null || name === SAVE_FILE) this.readCode();
    if (name === null || name === LOGIN_NOTE) {
      const at = fs.existsSync(path.join(this.folder, LOGIN_NOTE));
      if (at !== this.atLogin) {
        this.atLogin = at;
        this.emit('login', at);
      }
    }
    if (name === null || name === OPEN_NOTE) this.readOpen();
    if (name === null || name === EVENTS_NOTE) this.readEvents();
  }

  readEvents() {
    for (const event of this.events.read()) {
      this.where = place(this.where, event);
      this.emit('event', event);
    }
  }

  // The code with the time the game wrote it: a page told it again later
  // (come back after a drop) shows when it was saved, not when it was told.
  readCode() {
    const file = path.join(this.folder, SAVE_FILE);
    let text;
    let at;
    try {
      text = fs.readFileSync(file, 'latin1');
      at = Math.round(fs.statSync(file).mtimeMs);
    } catch {
      return;
    }
    const code = text.trim();
    // A save code is five printable characters; anything else is a half-written file.
    if (!/^[\x21-\x7e]{5}$/.test(code) || (code === this.lastCode && at === this.lastCodeAt)) return;
    this.lastCode = code;
    this.lastCodeAt = at;
    this.emit('code', code, at);
  }

  readOpen() {
    const file = path.join(this.folder, OPEN_NOTE);
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
      fs.unlinkSync(file);
    } catch {
      return;
    }
    const url = text.trim();
    if (openable(url) && url.length <= 2048) this.emit('open', url);
  }

  // Keys go to the pty by hand, never through the tty stream: on a pty
  // master that stream writes as a blocking one and, while the pty is full,
  // tries again at once in a loop. A game that stops reading its input
  // (stopped, stuck, or held up writing to a page that reads nothing back)
  // would then stop the whole server. What the pty cannot take yet waits
  // here, up to a bound past which a message is dropped whole, as the game
  // itself drops what is typed too far ahead.
  write(bytes) {
    if (this.exited) return;
    const buf = Buffer.from(bytes);
    if (this.inputHeld + buf.length > INPUT_HELD_MAX) return;
    this.input.push(buf);
    this.inputHeld += buf.length;
    this.pushInput();
  }

  pushInput() {
    while (this.input.length > 0 && !this.exited) {
      const buf = this.input[0];
      let n;
      try {
        n = fs.writeSync(this.masterFd, buf);
      } catch (e) {
        if (e.code === 'EAGAIN' || e.code === 'EINTR') {
          this.inputTimer ??= setTimeout(() => {
            this.inputTimer = null;
            this.pushInput();
          }, INPUT_RETRY_MS);
        } else {
          this.dropInput(); // EIO: the game is gone, its exit follows
        }
        return;
      }
      this.inputHeld -= n;
      if (n < buf.length) this.input[0] = buf.subarray(n);
      else this.input.shift();
    }
  }

  dropInput() {
    clearTimeout(this.inputTimer);
    this.inputTimer = null;
    this.input = [];
    this.inputHeld = 0;
  }

  resize(cols, rows) {
    if (this.exited) return;
    try {
      native.resize(this.masterFd, cols, rows);
      process.kill(this.pid, 'SIGWINCH');
    } catch {
      // the game is on its way out
    }
  }

  // Hang up: the game restores and exits; one that lingers is killed with its
  // process group (a download it started among them).
  stop() {
    if (this.exited || this.stopping) return;
    this.stopping = true;
    signalProcess(this.pid, 'SIGHUP');
    this.killTimer = setTimeout(() => signalGroup(this.pid, 'SIGKILL'), KILL_AFTER_MS);
  }

  async finish(code, signal) {
    if (this.exited) return;
    this.exited = true;
    clearTimeout(this.killTimer);
    this.dropInput();
    this.watcher.close();
    this.readCode(); // a save written just before the end
    this.readEvents(); // and what it told last
    // What the game wrote last is still in the pty: let it through.
    await Promise.race([this.masterClosed, new Promise((r) => setTimeout(r, DRAIN_MS))]);
    this.master.destroy();
    // A child the game left behind would keep the folder busy: end the group.
    signalGroup(this.pid, 'SIGKILL');
    this.keepRecording();
    this.removeFolder();
    this.emit('exit', { code, signal, stderr: this.stderr });
  }

  keepRecording() {
    try {
      this.keep?.(this.recording);
    } catch {
      // the game is over all the same; its folder goes
    }
  }

  // Out of descriptors, the removal itself fails: it is tried again a while.
  // Any failure is: from Node 24 on, rmSync says EMFILE with no code at all.
  removeFolder(tries = 20) {
    try {
      fs.rmSync(this.folder, { recursive: true, force: true });
      if (this.recording) fs.rmSync(this.recording, { force: true });
    } catch {
      if (tries > 1) setTimeout(() => this.removeFolder(tries - 1), 500).unref();
    }
  }
}
