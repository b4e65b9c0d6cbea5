// Who may come in: open connections in all, games in all and per address,
// and the secret tokens of the games being played. Every count is kept here
// and nowhere else, so what the server holds can be read off one object.
import crypto from 'node:crypto';
import net from 'node:net';

import { CLOSE } from '../public/protocol.js';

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

export const MESSAGES = {
  full: (n) => `服务器已满:同时进行的游戏已达上限(${n}局),请稍后再试。`,
  perAddress: (n) => `同一地址同时进行的游戏已达上限(${n}局),请先结束其他游戏。`,
  connections: '服务器连接数已达上限,请稍后再试。',
  failed: '服务器暂时无法开始新游戏,请稍后再试',
  token: '这个页面的游戏已经在进行中。',
};

// At least 128 random bits: 22 characters of base64url. The page makes its
// own, so that a proxy can send its first connection anywhere and the next
// ones after it.
export const TOKEN = /^[A-Za-z0-9_-]{22,128}$/;
export const newToken = () => crypto.randomBytes(24).toString('base64url');

export const plainAddress = (addr) => (typeof addr === 'string' ? addr.replace(/^::ffff:(?=\d+\.)/, '') : 'unknown');
const isLoopbackPeer = (addr) => addr === '::1' || /^127\./.test(addr);

// Who is playing: the peer, or behind a proxy on this machine (or one named
// by --trust-proxy) the address that proxy appended last to X-Forwarded-For
// (what came before it the client itself may have written).
export function clientAddress(req, proxies = []) {
  const peer = plainAddress(req.socket.remoteAddress);
  const fwd = req.headers['x-forwarded-for'];
  if ((isLoopbackPeer(peer) || proxies.includes(peer)) && typeof fwd === 'string') {
    const last = plainAddress(fwd.split(',').at(-1).trim());
    if (net.isIP(last)) return { addr: last, via: peer };
  }
  return { addr: peer };
}

// A refusal: the reason logged, the words for the page, the close code.
const refusal = (reason, message, code) => ({ refused: { reason, message, code } });

export class Admission {
  constructor({ maxSessions, maxPerAddress, maxConnections }) {
    this.maxSessions = maxSessions;
    this.maxPerAddress = maxPerAddress;
    this.maxConnections = maxConnections;
    this.sockets = new Set();
    this.slots = new Set(); // a game's, from its request on (it counts while it starts)
    this.byToken = new Map(); // token -> slot
    this.games = new Counts(); // per address
  }

  // A connection as it is accepted. Past the limit it is marked: its request
  // is answered that the server is full, and nothing more.
  connect(socket) {
    if (this.sockets.size >= this.maxConnections) socket.overLimit = true;
    this.sockets.add(socket);
    socket.once('close', () => this.sockets.delete(socket));
  }

  // A slot for a new game of `who` under `token`, or why not.
  admit(who, token) {
    if (this.byToken.has(token)) return refusal('token', MESSAGES.token, CLOSE.tooFast);
    if (this.slots.size >= this.maxSessions) return refusal('full', MESSAGES.full(this.maxSessions), CLOSE.later);
    if (this.games.get(who.addr) >= this.maxPerAddress) {
      return refusal('address', MESSAGES.perAddress(this.maxPerAddress), CLOSE.later);
    }
    const slot = { who, token, session: null };
    this.slots.add(slot);
    this.byToken.set(token, slot);
    this.games.add(who.addr);
    return { slot };
  }

  release(slot) {
    if (!this.slots.delete(slot)) return;
    this.byToken.delete(slot.token);
    this.games.remove(slot.who.addr);
  }

  // The running game of a token, if any.
  session(token) {
    const s = token === null ? undefined : this.byToken.get(token)?.session;
    return s && !s.over ? s : undefined;
  }

  counts() {
    return { connections: this.sockets.size, games: this.slots.size, addresses: this.games.keys };
  }
}
