// A Session is one game and the socket that plays it. Each of its rules is a
// small piece of its own (Rate, Idle, Heartbeat, Outbox), and the socket is
// attached and detached apart from the game, so that a game may one day
// outlive its socket and take another.
//
// On the socket, binary frames carry the game's bytes both ways; text frames
// carry small JSON messages. From the page: {type:'resize', cols, rows}. To
// the page: {type:'code', code}, {type:'login', at}, {type:'open', url},
// {type:'end', status, signal, reason}, {type:'refused', message}.
import { EventEmitter } from 'node:events';

export const LIMITS = {
  maxMessage: 4096, // bytes in one message from the page
  ratePerSec: 100, // messages per second from the page, on average...
  rateBurst: 400, // ...with bursts up to this many
  bytesPerSec: 16384,
  bytesBurst: 65536,
  cols: [20, 300],
  rows: [10, 120],
  sendBuffer: 1 << 20, // bytes waiting for a slow page before the game's output is held
  pingMs: 30000,
};

const clamp = (n, [lo, hi]) => Math.min(hi, Math.max(lo, Math.trunc(n)));
export const sizeOf = (cols, rows, fallback) => ({
  cols: Number.isFinite(cols) ? clamp(cols, LIMITS.cols) : fallback.cols,
  rows: Number.isFinite(rows) ? clamp(rows, LIMITS.rows) : fallback.rows,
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
  }

  send(ws, chunk) {
    this.waiting += chunk.length;
    if (this.waiting > this.limit && !this.paused) {
      this.paused = true;
      this.pause();
    }
    ws.send(chunk, { binary: true }, () => this.sent(chunk.length));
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
    this.waiting = 0;
    if (this.paused) {
      this.paused = false;
      this.resume();
    }
  }
}

const OPEN = 1; // WebSocket.OPEN

// Events: 'end' ({status, signal, reason, stderr, duration}) once the game is over.
export class Session extends EventEmitter {
  constructor(game, { id, who, size, idleMs, limits = LIMITS, now = Date.now }) {
    super();
    this.game = game;
    this.id = id;
    this.who = who;
    this.size = size;
    this.limits = limits;
    this.now = now;
    this.started = Date.now();
    this.reason = 'exit';
    this.ws = null;
    this.over = false;
    this.idle = new Idle(idleMs, () => this.end('idle'));
    this.outbox = new Outbox(limits.sendBuffer, {
      pause: () => game.master?.pause(),
      resume: () => game.master?.resume(),
    });

    game.on('data', (chunk) => {
      if (this.ws?.readyState === OPEN) this.outbox.send(this.ws, chunk);
    });
    game.on('code', (code) => this.tell({ type: 'code', code }));
    game.on('login', (at) => this.tell({ type: 'login', at }));
    game.on('open', (url) => this.tell({ type: 'open', url }));
    game.on('exit', (e) => this.exited(e));
  }

  tell(msg) {
    if (this.ws?.readyState === OPEN) this.ws.send(JSON.stringify(msg));
  }

  // The socket that plays the game from now on, told what the game has said.
  attach(ws) {
    this.ws = ws;
    this.rate = new Rate(this.limits, this.now);
    this.heartbeat = new Heartbeat(ws, this.limits.pingMs, () => ws.terminate());
    if (this.game.lastCode) this.tell({ type: 'code', code: this.game.lastCode });
    if (this.game.atLogin) this.tell({ type: 'login', at: true });
    ws.on('message', (data, isBinary) => this.message(data, isBinary));
    ws.on('error', (e) => this.end(e.code === 'WS_ERR_UNSUPPORTED_MESSAGE_LENGTH' ? 'too-big' : 'error'));
    ws.on('close', () => this.detach());
  }

  // The socket is gone. Today that ends the game; a grace time would start here.
  detach() {
    if (!this.ws) return;
    this.heartbeat.stop();
    this.outbox.drop();
    this.ws = null;
    this.end('closed');
  }

  message(data, isBinary) {
    if (this.over) return; // the game has ended: nothing more goes in
    if (!this.rate.take(data.length)) {
      this.ws?.close(1008, 'input too fast');
      return this.end('rate');
    }
    if (isBinary) {
      this.idle.touch();
      return this.game.write(data);
    }
    let msg;
    try {
      msg = JSON.parse(data.toString('utf8'));
    } catch {
      return;
    }
    if (msg?.type === 'resize' && typeof msg.cols === 'number' && typeof msg.rows === 'number') {
      const s = sizeOf(msg.cols, msg.rows, this.size);
      this.size = s;
      this.game.resize(s.cols, s.rows);
    }
  }

  // Asks the game to end; the first reason given is the one told.
  end(reason) {
    if (this.reason === 'exit') this.reason = reason;
    this.game.stop();
  }

  exited({ code, signal, stderr }) {
    this.over = true;
    this.idle.stop();
    const end = {
      status: code ?? (signal ? `signal ${signal}` : 'unknown'),
      code,
      signal,
      reason: this.reason,
      stderr,
      duration: (Date.now() - this.started) / 1000,
    };
    if (this.ws?.readyState === OPEN) {
      this.tell({ type: 'end', status: code, signal, reason: this.reason });
      this.ws.close(1000, 'game over');
    }
    this.heartbeat?.stop();
    this.emit('end', end);
  }
}
