// Who may come in: open connections in all, games in all and per address,
// and the secret tokens of the games being played. Every count is kept here
// and nowhere else, so what the server holds can be read off one object.
import crypto from 'node:crypto';
import net from 'node:net';

import { CLOSE } from '../public/protocol.js';
import { MESSAGES, WATCH_WORDS } from './words.mjs';

// Counts per key (an address); a key back at 0 is forgotten.
export class Counts {
  constructor() {
    this.map = new Map();
  }

  get(key) {
    return this.map.get(key) ?? 0;
  }

  add(key) {
    const n = this.get(key) + 1;
    this.map.set(key, n);
    return n;
  }

  remove(key) {
    const n = this.get(key) - 1;
    if (n > 0) this.map.set(key, n);
    else this.map.delete(key);
  }

  get keys() {
    return this.map.size;
  }
}

// At least 128 random bits: 22 characters of base64url. The page makes its
// own, so that a proxy can send its first connection anywhere and the next
// ones after it.
export const TOKEN = /^[A-Za-z0-9_-]{22,128}$/;
export const newToken = () => crypto.randomBytes(24).toString('base64url');

// An IPv6 address (no zone) as its eight 16-bit groups.
function groupsOf(addr) {
  const [head, tail] = addr.toLowerCase().split('::');
  const groups = (s) =>
    (s ? s.split(':') : []).flatMap((g) => {
      if (!g.includes('.')) return [Number.parseInt(g, 16)];
      const [a, b, c, d] = g.split('.').map(Number);
      return [(a << 8) | b, (c << 8) | d];
    });
  const h = groups(head);
  const t = groups(tail);
  return tail === undefined ? h : [...h, ...Array(8 - h.length - t.length).fill(0), ...t];
}

// One spelling per address, so that an address named in the options and
// the same address seen on a socket or in a header compare equal: IPv4 as
// dotted quads (an IPv4-mapped IPv6 address too), IPv6 in its shortest
// form (lower case, no leading zeros, the longest run of zero groups as ::).
export function plainAddress(addr) {
  if (typeof addr !== 'string') return 'unknown';
  const zoneAt = addr.indexOf('%');
  const bare = zoneAt < 0 ? addr : addr.slice(0, zoneAt);
  if (!net.isIPv6(bare)) return addr;
  const g = groupsOf(bare);
  if (g.slice(0, 5).every((n) => n === 0) && g[5] === 0xffff) {
    return [g[6] >> 8, g[6] & 255, g[7] >> 8, g[7] & 255].join('.');
  }
  let run = { at: -1, length: 1 };
  for (let i = 0; i < 8; ++i) {
    let j = i;
    while (j < 8 && g[j] === 0) ++j;
    if (j - i > run.length) run = { at: i, length: j - i };
    i = j;
  }
  const hex = (from, to) =>
    g
      .slice(from, to)
      .map((n) => n.toString(16))
      .join(':');
  const text = run.at < 0 ? hex(0, 8) : `${hex(0, run.at)}::${hex(run.at + run.length, 8)}`;
  return zoneAt < 0 ? text : text + addr.slice(zoneAt);
}

// Who is playing: the peer, or behind a proxy named by --trust-proxy the
// address that proxy appended last to X-Forwarded-For (what came before it
// the client itself may have written). A peer on this machine is believed no
// more than another: any local user, or a TCP forwarder, could say anything.
export function clientAddress(req, proxies = []) {
  const peer = plainAddress(req.socket.remoteAddress);
  const fwd = req.headers['x-forwarded-for'];
  if (proxies.includes(peer) && typeof fwd === 'string') {
    const last = plainAddress(fwd.split(',').at(-1).trim());
    if (net.isIP(last)) return { addr: last, via: peer };
  }
  return { addr: peer };
}

// What an address is counted by: an IPv6 client holds a whole /64 (one
// host's share as providers hand them out), so its /64 counts as one.
export function addressKey(addr) {
  const bare = addr.replace(/%.*$/, '');
  if (!net.isIPv6(bare)) return addr;
  return `${groupsOf(bare)
    .slice(0, 4)
    .map((n) => n.toString(16))
    .join(':')}::/64`;
}

// What every listener holds to. A request has its headers in by then, or
// its connection goes (checked each second)...
export const HEADERS_MS = 10000;
// ...and connections past the limit are told so; past this many more they are dropped unread.
export const REFUSAL_ROOM = 16;

// A refusal: the reason logged, the words for the page, the close code.
const refusal = (reason, said, code) => ({ refused: { reason, said, code } });

// Past its burst (--max-starts-per-address), the games an address starts
// in a second, however they end: one left at once (close code 4002) frees
// its place at once, but each start was a process, a pty, a folder and a
// recording kept.
const STARTS_PER_SEC = 1;
// An address's bucket is forgotten once full again; they are looked over
// when there are more than this many.
const STARTS_KEPT = 256;

// The limits a reload (SIGHUP) changes in an Admission.
export const LIMITS_RELOADED = [
  'maxSessions',
  'maxGamesPerAddress',
  'maxStartsPerAddress',
  'maxPerAddress',
  'maxConnections',
  'maxWatchers',
  'maxWatchersPerGame',
  'maxWatchersPerAddress',
];

export class Admission {
  constructor({
    maxSessions,
    maxGamesPerAddress,
    maxStartsPerAddress = Infinity,
    maxPerAddress,
    maxConnections,
    maxWatchers = Infinity,
    maxWatchersPerGame = Infinity,
    maxWatchersPerAddress = Infinity,
    trustProxies = [],
    now = Date.now,
  }) {
    this.maxSessions = maxSessions;
    this.maxGamesPerAddress = maxGamesPerAddress;
    this.maxStartsPerAddress = maxStartsPerAddress;
    this.now = now;
    this.starts = new Map(); // per address: {left, at}, its bucket of starts
    this.maxPerAddress = maxPerAddress;
    this.maxConnections = maxConnections;
    this.trustProxies = trustProxies;
    this.sockets = new Set();
    this.connections = new Counts(); // per address
    this.turnedAway = 0; // connections closed at once, past their address's cap
    this.slots = new Set(); // a game's, from its request on (it counts while it starts)
    this.byToken = new Map(); // token -> slot
    this.games = new Counts(); // per address
    this.draining = false; // no new game: the server is about to stop
    // Spectators (watch.mjs): each socket, in all and per address.
    this.maxWatchers = maxWatchers;
    this.maxWatchersPerGame = maxWatchersPerGame;
    this.maxWatchersPerAddress = maxWatchersPerAddress;
    this.watchers = new Set();
    this.watching = new Counts(); // per address
  }

  // A place for a spectator of `who` beside the `inGame` watching that
  // game already, or why not. Its socket counts as any connection besides.
  admitWatcher(who, inGame) {
    if (inGame >= this.maxWatchersPerGame)
      return refusal('watch-game', WATCH_WORDS.perGame(this.maxWatchersPerGame), CLOSE.later);
    if (this.watchers.size >= this.maxWatchers)
      return refusal('watch-full', WATCH_WORDS.all(this.maxWatchers), CLOSE.later);
    const key = addressKey(who.addr);
    if (this.watching.get(key) >= this.maxWatchersPerAddress)
      return refusal('watch-address', WATCH_WORDS.perAddress(this.maxWatchersPerAddress), CLOSE.later);
    this.watching.add(key);
    return { key };
  }

  // `spectator` (in `watchers`) has gone.
  releaseWatcher(spectator, key) {
    if (!this.watchers.delete(spectator)) return;
    this.watching.remove(key);
  }

  // A connection as it is accepted. Past its address's cap it is closed at
  // once, unread, so that no address holds the server's connections; past
  // the cap in all it is marked: its request is answered that the server is
  // full, and nothing more. A proxy named is one address for many players:
  // only the cap in all holds for it.
  connect(socket) {
    const conn = this.enter(socket.remoteAddress);
    if (!conn) {
      socket.destroy();
      return;
    }
    if (conn.overLimit) socket.overLimit = true;
    socket.once('close', () => this.leave(conn));
  }

  // The counting of connect(), for a connection that closes where this
  // process cannot see it (a worker's, cluster.mjs): null when turned away,
  // else what leave() takes once it has closed.
  enter(remoteAddress) {
    const peer = plainAddress(remoteAddress);
    const key = this.trustProxies.includes(peer) ? null : addressKey(peer);
    if (key !== null && this.connections.get(key) >= this.maxPerAddress) {
      this.turnedAway++;
      return null;
    }
    const conn = { key, overLimit: this.sockets.size >= this.maxConnections };
    this.sockets.add(conn);
    if (key !== null) this.connections.add(key);
    return conn;
  }

  leave(conn) {
    if (!this.sockets.delete(conn)) return;
    if (conn.key !== null) this.connections.remove(conn.key);
  }

  // A slot for a new game of `who` under `token`, or why not.
  admit(who, token) {
    if (this.draining) return refusal('draining', MESSAGES.restarting, CLOSE.later);
    if (this.byToken.has(token)) return refusal('token', MESSAGES.token, CLOSE.tooFast);
    if (this.slots.size >= this.maxSessions) return refusal('full', MESSAGES.full(this.maxSessions), CLOSE.later);
    const key = addressKey(who.addr);
    if (this.games.get(key) >= this.maxGamesPerAddress) {
      return refusal('address', MESSAGES.perAddress(this.maxGamesPerAddress), CLOSE.later);
    }
    if (!this.takeStart(key)) return refusal('starts', MESSAGES.starts, CLOSE.later);
    const slot = { who, key, token, session: null };
    this.slots.add(slot);
    this.byToken.set(token, slot);
    this.games.add(key);
    return { slot };
  }

  // A start from `key`, if its bucket has one left.
  takeStart(key) {
    const t = this.now();
    const burst = this.maxStartsPerAddress;
    const left = (b) => Math.min(burst, b.left + ((t - b.at) / 1000) * STARTS_PER_SEC);
    if (this.starts.size > STARTS_KEPT) {
      for (const [k, b] of this.starts) if (left(b) >= burst) this.starts.delete(k);
    }
    const b = this.starts.get(key) ?? { left: burst, at: t };
    b.left = left(b);
    b.at = t;
    this.starts.set(key, b);
    if (b.left < 1) return false;
    b.left -= 1;
    return true;
  }

  release(slot) {
    if (!this.slots.delete(slot)) return;
    this.byToken.delete(slot.token);
    this.games.remove(slot.key);
  }

  // The running game of a token, if any.
  session(token) {
    const s = token === null ? undefined : this.byToken.get(token)?.session;
    return s && !s.over ? s : undefined;
  }

  counts() {
    return {
      connections: this.sockets.size,
      turnedAway: this.turnedAway,
      games: this.slots.size,
      addresses: this.games.keys,
    };
  }
}
