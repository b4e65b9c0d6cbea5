// One running game: its own working folder, the game binary in a pty, and the
// save code it writes.
//
// The pty pair comes from node-pty's native module, but the game is started
// by child_process: node-pty's own spawn puts the pty on standard error too,
// and the game's standard error (its last words, a sanitizer's report) must
// not reach the player's page. Started detached, the game leads a session
// and a process group of its own without a controlling terminal, so the
// kernel sends it neither SIGWINCH nor SIGHUP: resize() and stop() send them.
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import tty from 'node:tty';

const require = createRequire(import.meta.url);
const { requireBinary } = require('@lydell/node-pty/requireBinary.js');
const native = requireBinary('pty.node');

export const SAVE_FILE = 'userdata.txt';
const KILL_AFTER_MS = 3000;
const DRAIN_MS = 150;
const STDERR_KEEP = 2048;
// Passed through to the game; nothing else of the server's environment is.
const PASSED_ENV = ['PATH', 'MZQ_SITE', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

function gameEnv(folder) {
  const env = { HOME: folder, TERM: 'xterm-256color', LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
  for (const name of PASSED_ENV) if (process.env[name] !== undefined) env[name] = process.env[name];
  env.PATH ??= '/usr/local/bin:/usr/bin:/bin';
  return env;
}

function copyNotices(from, to) {
  const strings = path.join(to, 'strings');
  fs.mkdirSync(strings);
  let names = [];
  try {
    names = fs.readdirSync(from).filter((n) => n.endsWith('.mzq'));
  } catch {
    return; // no notices: the game shows empty pages
  }
  for (const name of names) fs.copyFileSync(path.join(from, name), path.join(strings, name));
}

// Events: 'data' (Buffer), 'code' (string), 'exit' ({code, signal, stderr}).
export class Game extends EventEmitter {
  constructor({ binary, notices, cols, rows }) {
    super();
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-'));
    this.exited = false;
    this.lastCode = null;
    this.stderr = '';
    let pair;
    try {
      copyNotices(notices, this.folder);
      pair = native.open(cols, rows);
    } catch (e) {
      this.removeFolder();
      throw e;
    }
    try {
      this.child = spawn(binary, [], {
        cwd: this.folder,
        env: gameEnv(this.folder),
        stdio: [pair.slave, pair.slave, 'pipe'],
        detached: true,
      });
    } catch (e) {
      fs.closeSync(pair.master);
      fs.closeSync(pair.slave);
      this.removeFolder();
      throw e;
    }
    fs.closeSync(pair.slave); // the game holds it now; its exit ends the master's reads
    this.masterFd = pair.master;
    this.pid = this.child.pid;

    this.master = new tty.ReadStream(pair.master);
    this.masterClosed = new Promise((resolve) => this.master.once('close', resolve));
    this.master.on('data', (chunk) => this.emit('data', chunk));
    this.master.on('error', () => {}); // EIO once the game is gone: the close follows
    this.child.stderr.on('data', (chunk) => {
      this.stderr = (this.stderr + chunk.toString('utf8')).slice(-STDERR_KEEP);
    });
    this.child.on('error', (e) => {
      // spawn failed (no such binary): no exit event follows
      this.stderr += String(e.message);
      this.finish(null, null);
    });
    this.child.on('exit', (code, signal) => this.finish(code, signal));

    this.watcher = fs.watch(this.folder, (_event, name) => {
      if (name === null || name === SAVE_FILE) this.readCode();
    });
    this.watcher.on('error', () => {});
  }

  readCode() {
    let text;
    try {
      text = fs.readFileSync(path.join(this.folder, SAVE_FILE), 'latin1');
    } catch {
      return;
    }
    const code = text.trim();
    // A save code is five printable characters; anything else is a half-written file.
    if (!/^[\x21-\x7e]{5}$/.test(code) || code === this.lastCode) return;
    this.lastCode = code;
    this.emit('code', code);
  }

  write(bytes) {
    if (!this.exited) this.master.write(bytes);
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
    this.signal('SIGHUP', this.pid);
    this.killTimer = setTimeout(() => this.signal('SIGKILL', -this.pid), KILL_AFTER_MS);
  }

  signal(sig, target) {
    try {
      process.kill(target, sig);
    } catch {
      // already gone
    }
  }

  async finish(code, signal) {
    if (this.exited) return;
    this.exited = true;
    clearTimeout(this.killTimer);
    this.watcher.close();
    this.readCode(); // a save written just before the end
    // What the game wrote last is still in the pty: let it through.
    await Promise.race([this.masterClosed, new Promise((r) => setTimeout(r, DRAIN_MS))]);
    this.master.destroy();
    // A child the game left behind would keep the folder busy: end the group.
    this.signal('SIGKILL', -this.pid);
    this.removeFolder();
    this.emit('exit', { code, signal, stderr: this.stderr });
  }

  removeFolder() {
    try {
      fs.rmSync(this.folder, { recursive: true, force: true });
    } catch {
      // nothing more to do
    }
  }
}
