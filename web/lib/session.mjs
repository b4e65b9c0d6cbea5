// A Session is one game and the socket that plays it. Each of its rules is a
// small piece of its own (Rate, Bucket, Idle, Heartbeat, Outbox), and the socket is
// attached and detached apart from the game: a game outlives its socket for
// a grace time, and a page that comes back with the game's token takes it
// again, given the screen as it is (a Mirror of it) and then the live bytes.
//
// On the socket, binary frames carry the game's bytes both ways; text frames
// carry small JSON messages, whose types and fields protocol.js lists.
//
// `got` counts the bytes of input the game has been given, from its start:
// the page keeps what it sent until it is counted, and after a drop sends
// again exactly what the game did not get.
import { EventEmitter } from 'node:events';

import { CLOSE, MSG, PING_MS, TERMINAL } from '../public/protocol.js';
import { Mirror } from './mirror.mjs';

export const LIMITS = {
  ratePerSec: 100, // messages per second from the page, on average...
  rateBurst: 400, // ...with bursts up to this many
  bytesPerSec: 16384,
  bytesBurst: 65536,
  // Resizes and pages come back, together: each redraws the whole screen.
  reshapesPerSec: 2,
  reshapesBurst: 10,
  sendBuffer: 1 << 20, // bytes waiting for a slow page before the game's output is held
  pingMs: PING_MS,
  ackMs: 1000, // how soon the page is told what the game got
};

const clamp = (n, [lo, hi]) => Math.min(hi, Math.max(lo, Math.trunc(n)));
export const sizeOf = (cols, rows, fallback) => ({
  cols: Number.isFinite(cols) ? clamp(cols, TERMINAL.cols) : fallback.cols,
  rows: Number.isFinite(rows) ? clamp(rows, TERMINAL.rows) : fallback.rows,
});

// Two token buckets: messages and bytes.
export class Rate {
  constructor(limits = LIMITS, now = Date.now) {
    this.limits = limits;
    this.now = now;
    this.msgs = limits.rateBurst;
    this.bytes = limits.bytesBurst;
    this.at = now();
  }

  take(bytes) {
    const { rateBurst, ratePerSec, bytesBurst, bytesPerSec } = this.limits;
    const t = this.now();
    const secs = (t - this.at) / 1000;
    this.at = t;
    this.msgs = Math.min(rateBurst, this.msgs + secs * ratePerSec) - 1;
    this.bytes = Math.min(bytesBurst, this.bytes + secs * bytesPerSec) - bytes;
    return this.msgs >= 0 && this.bytes >= 0;
  }
}

// One token bucket; a take that finds it empty takes nothing.
class Bucket {
  constructor(perSec, burst, now = Date.now) {
    this.perSec = perSec;
    this.burst = burst;
    this.now = now;
    this.left = burst;
    this.at = now();
  }

  take() {
    const t = this.now();
    this.left = Math.min(this.burst, this.left + ((t - this.at) / 1000) * this.perSec);
    this.at = t;
    if (this.left < 1) return false;
    this.left -= 1;
    return true;
  }

  // Milliseconds until a take can succeed.
  get wait() {
    return Math.max(0, Math.ceil(((1 - this.left) * 1000) / this.perSec));
  }
}

// Calls `expired` once `ms` pass without a touch.
export class Idle {
  constructor(ms, expired) {
    this.ms = ms;
    this.expired = expired;
    this.touch();
  }

  touch() {
    clearTimeout(this.timer);
    this.timer = setTimeout(this.expired, this.ms);
  }

  stop() {
    clearTimeout(this.timer);
  }
}

// Pings the socket; one that did not answer the last ping is gone.
export class Heartbeat {
  constructor(ws, ms, gone) {
    this.answered = true;
    this.onPong = () => {
      this.answered = true;
    };
    ws.on('pong', this.onPong);
    this.ws = ws;
    this.timer = setInterval(() => {
      if (!this.answered) return gone();
      this.answered = false;
      ws.ping();
    }, ms);
  }

  stop() {
    clearInterval(this.timer);
    this.ws.off('pong', this.onPong);
  }
}

// Output for a page that cannot keep up is held in the pty, not here: past
// `limit` bytes not yet sent the source is paused, below half it resumes.
export class Outbox {
  constructor(limit, { pause, resume }) {
    this.limit = limit;
    this.pause = pause;
    this.resume = resume;
    this.waiting = 0;
    this.paused = false;
    this.socket = 0; // which socket the bytes waiting are on
  }

  send(ws, chunk) {
    this.waiting += chunk.length;
    if (this.waiting > this.limit && !this.paused) {
      this.paused = true;
      this.pause();
    }
    const socket = this.socket;
    ws.send(chunk, { binary: true }, () => {
      if (socket === this.socket) this.sent(chunk.length);
    });
  }

  sent(n) {
    this.waiting -= n;
    if (this.paused && this.waiting <= this.limit / 2) {
      this.paused = false;
      this.resume();
    }
  }

  // A socket that goes takes its unsent bytes with it.
  drop() {
    this.socket++;
    this.waiting = 0;
    if (this.paused) {
      this.paused = false;
      this.resume();
    }
  }
}

const OPEN = 1; // WebSocket.OPEN

// The game's events the page shows beside the terminal, and how many of
// them a game keeps to tell a page that comes back.
const LEVEL_EVENTS = new Set(['enter', 'clear', 'fail']);
const LEVELS_KEPT = 256;
// A name longer than this is no name: the results keep far less of it.
const NAME_MAX = 256;

// Events: 'input' (its bytes) for what the page typed, 'away' when the page
// is gone and the grace time starts, 'back' when a page has taken the game
// again, 'level' (the level message told the page, with `at`: the event's
// moment by the game's clock) for each level entered, cleared or failed,
// 'resize' ({cols, rows}) when the game is given a new size, 'control' (msg)
// for the page's messages of other types (watch.mjs's), 'end' ({status,
// signal, reason, stderr, duration}) once the game is over. `playerName`:
// what the page last sent as the player's name, as it came.
export class Session extends EventEmitter {
  constructor(
    game,
    {
      id,
      who,
      size,
      idleMs,
      graceMs = 0,
      token = null,
      lang = null,
      recording,
      recordingCut = () => false,
      limits = LIMITS,
      now = Date.now,
    },
  ) {
    super();
    this.recording = recording;
    this.recordingCut = recordingCut;
    this.game = game;
    this.id = id;
    this.who = who;
    this.size = size;
    this.limits = limits;
    this.graceMs = graceMs;
    this.token = token;
    this.lang = lang;
    this.now = now;
    this.started = Date.now();
    this.reason = 'exit';
    this.ws = null;
    this.live = false; // the socket is given the game's bytes as they come
    this.behind = null; // bytes that came while a returning page is given the screen
    this.received = 0;
    this.over = false;
    this.mirror = new Mirror(size.cols, size.rows);
    this.levels = []; // the level messages told, the last LEVELS_KEPT
    this.levelCount = 0;
    this.playerName = '';
    // The game's, not its socket's: a page that comes back goes on with them.
    this.rate = new Rate(limits, now);
    this.reshapes = new Bucket(limits.reshapesPerSec, limits.reshapesBurst, now);
    this.idle = new Idle(idleMs, () => this.end('idle'));
    this.outbox = new Outbox(limits.sendBuffer, {
      pause: () => game.master?.pause(),
      resume: () => game.master?.resume(),
    });

    game.on('data', (chunk) => {
      this.mirror.write(chunk);
      if (this.live && this.ws?.readyState === OPEN) this.outbox.send(this.ws, chunk);
      else this.behind?.push(chunk);
    });
    game.on('code', (code, at) => this.tell({ type: MSG.code, code, at }));
    game.on('login', (at) => this.tell({ type: MSG.login, at }));
    game.on('open', (url) => this.tell({ type: MSG.open, url }));
    game.on('event', (e) => this.levelEvent(e));
    game.on('exit', (e) => this.exited(e));
  }

  levelEvent({ ms, name, fields: f }) {
    if (!LEVEL_EVENTS.has(name)) return;
    const msg = {
      type: MSG.level,
      n: ++this.levelCount,
      what: name,
      chapter: Number(f.chapter),
      level: Number(f.level),
      difficulty: f.difficulty,
      ...(f.ms !== undefined ? { ms: Number(f.ms) } : {}),
      ...(f.how !== undefined ? { how: f.how } : {}),
    };
    this.levels.push(msg);
    if (this.levels.length > LEVELS_KEPT) this.levels.shift();
    this.tell(msg);
    this.emit('level', { ...msg, at: ms });
  }

  // The page is told whether its nth (a clear) was proved, and a page that
  // comes back is told it with the level.
  proved(n, ok) {
    const msg = this.levels.find((m) => m.n === n);
    if (msg) msg.proved = ok;
    this.tell({ type: MSG.proved, n, ok });
  }

  tell(msg) {
    if (this.ws?.readyState === OPEN) this.ws.send(JSON.stringify(msg));
  }

  // The socket that plays the game from now on: a new game's first, or
  // (`resume`) a page come back, which is given the screen first. A socket
  // that still held the game is told it has been taken and let go.
  attach(ws, { resume = false } = {}) {
    if (this.ws) {
      const old = this.ws;
      this.letGo();
      old.send(JSON.stringify({ type: MSG.taken }));
      old.close(CLOSE.taken, 'taken by another page');
    }
    clearTimeout(this.graceTimer);
    this.ws = ws;
    this.heartbeat = new Heartbeat(ws, this.limits.pingMs, () => ws.terminate());
    ws.on('message', (data, isBinary) => {
      if (this.ws === ws) this.message(data, isBinary);
    });
    ws.on('error', (e) => {
      if (this.ws === ws) this.end(e.code === 'WS_ERR_UNSUPPORTED_MESSAGE_LENGTH' ? 'too-big' : 'error');
    });
    ws.on('close', (code) => this.detach(ws, code));
    if (!resume) {
      this.tell({ type: MSG.session, token: this.token, grace: this.graceMs / 1000 });
      this.goLive();
      return;
    }
    this.behind = [];
    this.mirror.snapshot().then(({ cols, rows, screen }) => {
      if (this.ws !== ws || this.over) return;
      this.tell({ type: MSG.resumed, got: this.received, cols, rows, grace: this.graceMs / 1000 });
      if (ws.readyState === OPEN) this.outbox.send(ws, Buffer.from(screen, 'utf8'));
      const behind = this.behind;
      this.behind = null;
      for (const chunk of behind) if (ws.readyState === OPEN) this.outbox.send(ws, chunk);
      this.goLive();
      this.emit('back');
    });
  }

  // Live from here: the page is told what the game has said so far.
  goLive() {
    this.live = true;
    if (this.game.lastCode) this.tell({ type: MSG.code, code: this.game.lastCode, at: this.game.lastCodeAt });
    // A page come back may think the game still (or not yet) at the login.
    this.tell({ type: MSG.login, at: this.game.atLogin });
    if (this.recording) this.tell({ type: MSG.recording, id: this.recording });
    for (const msg of this.levels) this.tell(msg); // the page keeps each once, by its n
  }

  letGo() {
    this.heartbeat?.stop();
    clearTimeout(this.ackTimer);
    this.ackTimer = null;
    this.outbox.drop();
    this.ws = null;
    this.live = false;
    this.behind = null;
  }

  // The socket is gone: the game waits its grace time for a page to come
  // back, and ends when none does (at once without a grace time).
  detach(ws, code) {
    if (this.ws !== ws) return;
    this.letGo();
    if (this.over) return;
    if (code === CLOSE.left) return this.end('left');
    if (this.graceMs <= 0) return this.end('closed');
    this.graceTimer = setTimeout(() => this.end('closed'), this.graceMs);
    this.emit('away');
  }

  message(data, isBinary) {
    if (this.over) return; // the game has ended: nothing more goes in
    if (!this.rate.take(data.length)) {
      this.ws?.close(CLOSE.tooFast, 'input too fast');
      return this.end('rate');
    }
    if (isBinary) {
      // Keys before the page knows what the game got would be counted twice.
      if (!this.live) return;
      this.idle.touch();
      this.game.write(data);
      this.received += data.length;
      this.emit('input', data.length);
      return this.ack();
    }
    let msg;
    try {
      msg = JSON.parse(data.toString('utf8'));
    } catch {
      return;
    }
    if (msg?.type === MSG.resize && typeof msg.cols === 'number' && typeof msg.rows === 'number') {
      this.asked = sizeOf(msg.cols, msg.rows, this.size);
      this.reshape();
    } else if (msg?.type === MSG.ping) {
      this.tell({ type: MSG.pong });
    } else if (msg?.type === MSG.name && typeof msg.name === 'string' && msg.name.length <= NAME_MAX) {
      this.playerName = msg.name;
    } else if (typeof msg?.type === 'string') {
      this.emit('control', msg);
    }
  }

  // The size the page asked for last, once the bucket allows: a window
  // dragged wide is many resizes, and only the last one counts.
  reshape() {
    if (this.reshapeTimer || !this.asked || this.over) return;
    const s = this.asked;
    if (s.cols === this.size.cols && s.rows === this.size.rows) return;
    if (!this.reshapes.take()) {
      this.reshapeTimer = setTimeout(() => {
        this.reshapeTimer = null;
        this.reshape();
      }, this.reshapes.wait);
      return;
    }
    this.size = s;
    this.mirror.resize(s.cols, s.rows);
    this.game.resize(s.cols, s.rows);
    this.emit('resize', s);
  }

  ack() {
    if (this.ackTimer) return;
    this.ackTimer = setTimeout(() => {
      this.ackTimer = null;
      this.tell({ type: MSG.ack, got: this.received });
    }, this.limits.ackMs);
  }

  // Asks the game to end; the first reason given is the one told.
  end(reason) {
    if (this.reason === 'exit') this.reason = reason;
    this.game.stop();
  }

  exited({ code, signal, stderr }) {
    this.over = true;
    this.idle.stop();
    clearTimeout(this.graceTimer);
    clearTimeout(this.ackTimer);
    clearTimeout(this.reshapeTimer);
    const end = {
      status: code ?? (signal ? `signal ${signal}` : 'unknown'),
      code,
      signal,
      reason: this.reason,
      stderr,
      duration: (Date.now() - this.started) / 1000,
    };
    if (this.ws?.readyState === OPEN) {
      this.tell({
        type: MSG.end,
        status: code,
        signal,
        reason: this.reason,
        ...(this.recordingCut() ? { cut: true } : {}),
      });
      this.ws.close(CLOSE.done, 'game over');
    }
    this.heartbeat?.stop();
    this.mirror.dispose();
    this.emit('end', end);
  }
}
