// Watching a game live. A player's page allows it (its switch sends
// {type: watch, on}); from then, once the game is past its login, the game
// is listed at /watch (the lobby, /watch.json its data) under an id of its
// own, never its token, and /watch/ID is its screen: the mirror's drawing
// of it, then every byte the game writes. A spectator's socket is read
// only: what it sends never reaches the game, and what it is told holds
// neither the token nor the recording's id until the game has ended.
//
// Spectators are bounded per game, per address and in all (admission.mjs
// counts them); one that falls behind is dropped, never buffered without
// bound, and never holds the game back (the player's own page does that).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CLOSE, MSG, PING_MS } from '../public/protocol.js';
import { PAGE_HEADERS } from './assets.mjs';
import { Heartbeat, Rate } from './session.mjs';
import { WATCH_WORDS } from './words.mjs';

// Bytes waiting for one spectator past which it is dropped: a screen and
// some frames of level 8, far under what a player's page may hold.
export const WATCH_BUFFER = 256 * 1024;
// The bytes that drew the screen before the game left its login (the save
// code typed there among them) may still be on their way from the pty when
// the game says it has left it: a game is watched only this long after.
const SETTLE_MS = 250;
const OPEN = 1; // WebSocket.OPEN

const ID = /^[A-Za-z0-9_-]{1,64}$/;
const PAGE_PATH = /^\/watch\/([^/]*)$/;
export const newWatchId = () => crypto.randomBytes(12).toString('base64url');

// The id in /watch/ID, or null for another path.
export function watchedId(pathname) {
  const m = PAGE_PATH.exec(pathname);
  return m && m[1] !== '' ? m[1] : null;
}

const page = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public', 'watch.html');

// One game that may be watched: its switch, its spectators, its clock.
class Watched {
  constructor(session, id) {
    this.session = session;
    this.id = id;
    this.on = false; // the player's switch
    this.pastLogin = false;
    this.spectators = new Set();
    this.asking = 0; // spectators whose admission is on its way (a worker's)
    this.lastInput = Date.now();
  }

  get watchable() {
    return this.on && this.pastLogin && !this.session.over;
  }
}

export class Watching {
  constructor({ admission, say }) {
    this.admission = admission;
    this.say = say;
    this.games = new Map(); // watch id -> Watched
  }

  // A game as it starts: watched once its player allows it.
  add(session) {
    const w = new Watched(session, newWatchId());
    this.games.set(w.id, w);
    session.watchId = w.id;
    const game = session.game;
    // Past the login once the game tells anything after it: the screen the
    // code was typed on is gone by then (a login's own event comes before).
    const told = (event) => {
      if (event.name === 'login' || game.where.at === 'login') return;
      game.off('event', told);
      w.settle = setTimeout(() => {
        w.pastLogin = true;
        this.tellPlayer(w);
      }, SETTLE_MS);
    };
    game.on('event', told);
    game.on('data', (chunk) => this.frame(w, chunk));
    session.on('input', () => {
      w.lastInput = Date.now();
    });
    session.on('control', (msg) => {
      if (msg.type === MSG.watch) this.switch(w, msg.on === true);
    });
    session.on('resize', ({ cols, rows }) => {
      for (const s of w.spectators) s.tell({ type: MSG.resized, cols, rows });
    });
    session.on('end', (e) => this.ended(w, e));
  }

  // The player's switch: off drops every spectator at once.
  switch(w, on) {
    if (w.session.over) return;
    w.on = on;
    if (!on) for (const s of [...w.spectators]) s.drop({ type: MSG.unwatched }, CLOSE.done, 'watching turned off');
    this.tellPlayer(w);
  }

  // The player's page is told how many watch, and where (only while it may).
  tellPlayer(w) {
    const watchable = w.watchable;
    w.session.tell({ type: MSG.watchers, n: w.spectators.size, ...(watchable ? { id: w.id } : {}) });
  }

  frame(w, chunk) {
    for (const s of w.spectators) s.send(chunk);
  }

  ended(w, end) {
    clearTimeout(w.settle);
    this.games.delete(w.id);
    // The recording as the player's page is offered it: spectators are
    // there only while watching is allowed, and learn its id only now.
    const s = w.session;
    const offer = s.recording ? { recording: s.recording, cut: s.recordingCut() || undefined } : {};
    const msg = { type: MSG.end, status: end.code, signal: end.signal, reason: end.reason, ...offer };
    for (const sp of [...w.spectators]) sp.drop(msg, CLOSE.done, 'game over');
  }

  // The games being watched and spectators, for the lobby and the metrics.
  list(now = Date.now()) {
    const out = [];
    for (const w of this.games.values()) {
      if (!w.watchable) continue;
      const s = w.session;
      out.push({
        id: w.id,
        lang: s.lang,
        where: { ...s.game.where },
        played: Math.floor((now - s.started) / 1000),
        idle: Math.floor((now - w.lastInput) / 1000),
        watchers: w.spectators.size,
      });
    }
    return out;
  }

  counts() {
    let watchable = 0;
    for (const w of this.games.values()) if (w.watchable) watchable += 1;
    return { watchable, watchers: this.admission.watchers.size };
  }

  // What /watch/ID answers: the same for an id that is no game and for a
  // game not watched.
  find(id) {
    const w = ID.test(id ?? '') ? this.games.get(id) : undefined;
    return w?.watchable ? w : undefined;
  }

  // A spectator's socket for /watch/ID.
  open(ws, who, id, overLimit) {
    ws.on('error', () => {});
    const refuse = (reason, said, code) => {
      this.say({ event: 'refused', ...who, reason });
      ws.send(JSON.stringify({ type: MSG.refused, ...said }));
      ws.close(code, reason);
    };
    if (overLimit) return refuse('connections', WATCH_WORDS.connections, CLOSE.later);
    const w = this.find(id);
    if (!w) return refuse('watch-unknown', WATCH_WORDS.unknown, CLOSE.done);
    const answer = this.admission.admitWatcher(who, w.spectators.size + w.asking);
    if (!(answer instanceof Promise)) return this.admitted(ws, who, w, answer, refuse);
    // A worker's is its primary's answer, a moment later (cluster.mjs): the
    // place goes back if the socket or the game went meanwhile.
    w.asking += 1;
    return answer.then((a) => {
      w.asking -= 1;
      if (a.refused) return refuse(a.refused.reason, a.refused.said, CLOSE.later);
      if (ws.readyState === OPEN && this.find(id) === w) return this.admitted(ws, who, w, a, refuse);
      this.admission.releaseWatcher(null, a.key, a.ticket);
      if (ws.readyState === OPEN) refuse('watch-unknown', WATCH_WORDS.unknown, CLOSE.done);
      return undefined;
    });
  }

  admitted(ws, who, w, { refused, key, ticket }, refuse) {
    if (refused) return refuse(refused.reason, refused.said, CLOSE.later);
    const spectator = new Spectator(ws, () => {
      if (spectator.slow) this.say({ event: 'unwatch', ...who, session: w.session.id, reason: 'slow' });
      w.spectators.delete(spectator);
      this.admission.releaseWatcher(spectator, key, ticket);
      if (!w.session.over && w.on) this.tellPlayer(w);
    });
    this.admission.watchers.add(spectator);
    w.spectators.add(spectator);
    this.say({ event: 'watch', ...who, session: w.session.id, watchers: w.spectators.size });
    this.tellPlayer(w);
    spectator.start(w.session);
  }

  // GET /watch.json, /watch and /watch/ID; false for any other request.
  serve(req, res, pathname) {
    if (pathname !== '/watch.json' && pathname !== '/watch' && pathname !== '/watch/' && !watchedId(pathname))
      return false;
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('method not allowed\n');
      return true;
    }
    const head = req.method === 'HEAD';
    if (pathname === '/watch.json') return sendLobby(res, head, this.list());
    // The lobby and a game's screen are one page; an id that cannot be
    // watched is told so by the page, with the same page and status
    // whether it is no game or a game that is not watched.
    const id = watchedId(pathname);
    const status = id === null || this.find(id) ? 200 : 404;
    fs.readFile(page, (err, body) => {
      if (err) {
        res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('the page is not installed\n');
      }
      res.writeHead(status, {
        'Content-Type': 'text/html; charset=utf-8',
        'Content-Length': body.length,
        ...PAGE_HEADERS,
      });
      res.end(head ? undefined : body);
    });
    return true;
  }
}

function sendLobby(res, head, games) {
  const body = `${JSON.stringify(games)}\n`;
  res.writeHead(200, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  res.end(head ? undefined : body);
  return true;
}

// /watch.json where the games are elsewhere (a primary's workers):
// `list()` resolves with them. False for any other request.
export function serveLobby(req, res, pathname, list) {
  if (pathname !== '/watch.json') return false;
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('method not allowed\n');
    return true;
  }
  list().then((games) => sendLobby(res, req.method === 'HEAD', games));
  return true;
}

// One spectator's socket: the screen, then the game's bytes while it keeps
// up. `gone()` once, as soon as it is let go or closed, whatever closed it.
class Spectator {
  constructor(ws, gone) {
    this.ws = ws;
    this.gone = gone;
    this.left = false;
    this.behind = null; // what came while the screen is being drawn, in order
    this.screenBytes = 0;
    this.slow = false;
    this.rate = new Rate();
    this.heartbeat = new Heartbeat(ws, PING_MS, () => ws.terminate());
    ws.on('close', () => this.leave());
    // Nothing it sends goes anywhere but here: a ping is answered, all
    // else is dropped, and too much of it ends the socket.
    ws.on('message', (data, isBinary) => {
      if (!this.rate.take(data.length)) return this.drop(null, CLOSE.tooFast, 'input too fast');
      if (isBinary) return;
      try {
        if (JSON.parse(data.toString('utf8'))?.type === MSG.ping) this.tell({ type: MSG.pong });
      } catch {
        // not a message
      }
    });
  }

  leave() {
    if (this.left) return;
    this.left = true;
    this.heartbeat.stop();
    this.gone();
  }

  // A message in its place among the game's bytes.
  tell(msg) {
    if (this.behind) return this.behind.push(msg);
    if (this.ws.readyState === OPEN) this.ws.send(JSON.stringify(msg));
  }

  start(session) {
    this.behind = [];
    session.mirror.snapshot().then(({ cols, rows, screen }) => {
      if (this.ws.readyState !== OPEN) return;
      const behind = this.behind;
      this.behind = null;
      this.tell({ type: MSG.watching, cols, rows, lang: session.lang });
      const drawn = Buffer.from(screen, 'utf8');
      this.screenBytes = drawn.length;
      this.send(drawn);
      for (const item of behind) {
        if (Buffer.isBuffer(item)) this.send(item);
        else this.tell(item);
      }
    });
  }

  send(chunk) {
    if (this.behind) return this.behind.push(chunk);
    if (this.ws.readyState !== OPEN) return;
    // What it has not taken yet, past the screen it was given first.
    if (this.ws.bufferedAmount > WATCH_BUFFER + this.screenBytes) {
      this.slow = true;
      this.ws.terminate(); // its close would wait behind the rest
      return this.leave();
    }
    this.ws.send(chunk, { binary: true });
  }

  // Told `msg` (when it still can be: whatever waited for its screen is
  // no more use), then closed, and let go at once; the socket goes for
  // good a moment later if its close is not answered.
  drop(msg, code, reason) {
    if (this.ws.readyState !== OPEN) return;
    this.behind = null;
    if (msg) this.tell(msg);
    this.ws.close(code, reason);
    setTimeout(() => this.ws.terminate(), 2000).unref();
    this.leave();
  }
}
