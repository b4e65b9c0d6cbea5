// The page's link to its game: one WebSocket at a time, and when it drops
// (the network, a reload of the tab), another to the same game while the
// server keeps it. The game is named by a secret token that only this tab
// holds (sessionStorage: a reload keeps it, another tab has its own). Input
// is kept until the server says the game got it, so that after a drop
// exactly what it did not get is sent again: no key lost, none twice.
import { CLOSE, MAX_INPUT, MSG } from './protocol.js';

const TOKEN_KEY = 'mzq.game';
const RETRY_MS = [250, 500, 1000, 2000, 3000];
const ATTEMPT_MS = 10000; // a connection that does not open by then is given up
// While a game is live the page asks every 2 s, and the server answers at
// once: 3 s with no word is a link in trouble (keys are held back, as in a
// reconnect), 5 s a dead one, given up for a new connection.
const PAGE_PING_MS = 2000; // the server's own pings stay slower (protocol.js)
const SHAKY_MS = 3000;
const DEAD_MS = 5000;
// Silence counts only once a ping has waited this long for its answer: a
// page whose timers ran late (a busy machine, a phone saving power) may have
// sent the ping only now, and the server had no time to say anything.
const ANSWER_MS = 500;
const OPEN = 1; // WebSocket.OPEN

// A hidden tab's timers run late (once a minute after a while in Chromium):
// its silence says nothing of the link until it is seen again.
const hidden = () => globalThis.document?.hidden === true;

function stored() {
  try {
    return sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null; // storage blocked: the tab cannot come back to its game
  }
}

function store(token) {
  try {
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else sessionStorage.removeItem(TOKEN_KEY);
  } catch {
    // as above
  }
}

// 192 random bits, in the characters an address carries as they are.
export function newToken() {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return btoa(String.fromCharCode(...bytes))
    .replace(/\+/g, '-')
    .replace(/\//g, '_');
}

// States: 'connecting' (to a new game, or at load to the tab's own), 'live',
// 'shaky' (live, but the server has not answered for a while), 'lost'
// (trying to get back), 'ended'. The hooks: url({token, resume}),
// bytes(u8, isScreen) for the terminal, resumed({cols, rows}) before the
// screen of a game taken back, control(msg) for the game's other messages,
// state(name, why) on each change, and releaseKeys() just before a drop is
// taken in, while what it sends still goes into the kept input.
export class Link {
  constructor(hooks) {
    this.hooks = hooks;
    this.ws = null;
    this.state = 'ended';
    this.graceMs = 0;
  }

  get live() {
    return this.state === 'live' && this.ws?.readyState === OPEN;
  }

  // The tab's own game when it still has one (after a reload), else a new one.
  start() {
    this.abandon();
    const kept = stored();
    this.token = kept ?? newToken();
    store(this.token);
    this.known = false; // whether this page has had the game (and knows what it sent)
    this.sent = 0;
    this.kept = [];
    this.attempt = 0;
    this.setState('connecting');
    this.open(kept !== null);
  }

  // A new game, leaving the one this tab has (its page is gone for it): the
  // server ends that one now instead of keeping it for the page to come back.
  startNew() {
    this.abandon(CLOSE.left);
    store(null);
    this.start();
  }

  // Bytes for the game. Nothing goes while no game is live: keys pressed
  // while the page says the link is in trouble or reconnecting are no moves.
  input(bytes) {
    if (this.state !== 'live') return;
    this.sent += bytes.length;
    this.kept.push({ end: this.sent, bytes });
    if (this.ws?.readyState === OPEN) this.ws.send(bytes);
  }

  control(msg) {
    if (this.ws?.readyState === OPEN) this.ws.send(JSON.stringify(msg));
  }

  setState(name, why) {
    this.state = name;
    this.hooks.state(name, why);
  }

  // The game is over (or out of reach): the token is no more use.
  finish(why) {
    this.abandon();
    store(null);
    this.setState('ended', why);
  }

  abandon(code = undefined) {
    clearTimeout(this.retryTimer);
    clearTimeout(this.attemptTimer);
    clearInterval(this.pingTimer);
    this.quiet();
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = null;
      try {
        ws.close(code);
      } catch {
        // closing already
      }
    }
  }

  open(resume) {
    const ws = new WebSocket(this.hooks.url({ token: this.token, resume }));
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    let screenNext = false;
    this.attemptTimer = setTimeout(() => this.dropped(ws, { opened: false }), ATTEMPT_MS);
    let opened = false;
    ws.onopen = () => {
      opened = true;
      clearTimeout(this.attemptTimer);
    };
    ws.onmessage = (e) => {
      if (this.ws !== ws) return;
      this.heard(ws);
      if (typeof e.data !== 'string') {
        this.hooks.bytes(new Uint8Array(e.data), screenNext);
        screenNext = false;
        return;
      }
      let msg;
      try {
        msg = JSON.parse(e.data);
      } catch {
        return; // not ours
      }
      if (msg.type === MSG.resumed) screenNext = true;
      this.message(ws, msg);
    };
    ws.onclose = (e) => this.dropped(ws, { opened, code: e.code });
  }

  message(ws, msg) {
    switch (msg.type) {
      case MSG.session:
        this.graceMs = Number(msg.grace) * 1000 || 0;
        this.known = true;
        this.goLive(ws);
        break;
      case MSG.resumed:
        this.graceMs = Number(msg.grace) * 1000 || 0;
        this.hooks.resumed({ cols: msg.cols, rows: msg.rows });
        this.catchUp(ws, Number(msg.got));
        this.goLive(ws);
        break;
      case MSG.ack:
        this.acked(Number(msg.got));
        break;
      case MSG.pong:
        break;
      case MSG.gone:
        // At load, the game this tab had is over: a new one, as before.
        if (!this.known) {
          store(null);
          this.start();
        } else this.finish('gone');
        break;
      case MSG.taken:
        this.finish('taken');
        break;
      case MSG.refused:
        if (this.state === 'lost') break; // the close follows, and another try
        this.finish('refused');
        this.hooks.control(msg);
        break;
      case MSG.end:
        this.finish('end');
        this.hooks.control(msg);
        break;
      default:
        this.hooks.control(msg);
    }
  }

  goLive(ws) {
    this.attempt = 0;
    this.setState('live');
    clearInterval(this.pingTimer);
    this.pingTimer = setInterval(() => {
      if (this.ws !== ws) return;
      this.askedAt ??= Date.now();
      this.control({ type: MSG.ping });
    }, PAGE_PING_MS);
    this.listenFor(ws);
  }

  quiet() {
    clearTimeout(this.shakyTimer);
    clearTimeout(this.deadTimer);
  }

  // The clock of the server's silence, started again by each word from it.
  listenFor(ws) {
    this.quiet();
    this.askedAt = null;
    this.shakyTimer = setTimeout(() => this.silent(ws, 'shakyTimer', () => this.shaky()), SHAKY_MS);
    this.deadTimer = setTimeout(() => this.silent(ws, 'deadTimer', () => this.dropped(ws, { opened: true })), DEAD_MS);
  }

  // The silence judged, unless it says nothing of the link yet.
  silent(ws, timer, judge) {
    if (this.ws !== ws) return;
    if (hidden()) return this.listenFor(ws);
    const unanswered = this.askedAt === null ? 0 : Date.now() - this.askedAt;
    if (unanswered < ANSWER_MS) {
      this[timer] = setTimeout(() => this.silent(ws, timer, judge), ANSWER_MS - unanswered);
      return;
    }
    judge();
  }

  shaky() {
    if (this.state !== 'live') return;
    // Held keys come up while they still go out: whether this socket
    // lives on or a new one takes over, the game gets the release once.
    this.hooks.releaseKeys();
    this.setState('shaky');
  }

  heard(ws) {
    if (this.state !== 'live' && this.state !== 'shaky') return;
    this.listenFor(ws);
    if (this.state === 'shaky') this.setState('live');
  }

  acked(got) {
    while (this.kept.length && this.kept[0].end <= got) this.kept.shift();
  }

  // Back in the game: what it did not get goes again, in messages of the
  // size the server takes.
  catchUp(ws, got) {
    if (!this.known || got > this.sent) {
      // A page that never had the game (a reload) sent it nothing itself.
      this.known = true;
      this.sent = got;
      this.kept = [];
      return;
    }
    this.acked(got);
    const merged = [];
    for (const k of this.kept) {
      const last = merged.at(-1);
      if (last && last.bytes.length + k.bytes.length <= MAX_INPUT) {
        const both = new Uint8Array(last.bytes.length + k.bytes.length);
        both.set(last.bytes);
        both.set(k.bytes, last.bytes.length);
        merged[merged.length - 1] = { end: k.end, bytes: both };
      } else merged.push({ ...k });
    }
    this.kept = merged;
    for (const k of merged) ws.send(k.bytes);
  }

  // A socket closed, failed to open, or went quiet.
  dropped(ws, { opened, code }) {
    if (this.ws !== ws || this.state === 'ended') return;
    if (this.state === 'live' || this.state === 'shaky') {
      // The keys held now would stay down in the game: they come up first.
      if (this.state === 'live') this.hooks.releaseKeys();
      this.lostAt = Date.now();
    }
    this.abandon();
    // Too much input, or too fast: the server has ended the game.
    if (code === CLOSE.tooFast || code === CLOSE.tooBig) return this.finish({ code, opened });
    // Nothing to come back to, or no time to: the page says what happened.
    // The token stays, for the game this tab may still have at a retry.
    if (!this.known) return this.setState('ended', { code, opened });
    if (this.graceMs <= 0) return this.finish({ code, opened });
    if (Date.now() - this.lostAt > this.graceMs + 5000) return this.finish('gone');
    if (this.state !== 'lost') this.setState('lost');
    const wait = RETRY_MS[Math.min(this.attempt++, RETRY_MS.length - 1)];
    this.retryTimer = setTimeout(() => this.open(true), wait);
  }
}
