// The HTTP server: the page's assets, and one game per WebSocket on /ws.
// It answers only for its own host names (hosts.mjs), bounds connections in
// all and games per address, and no request, message or failure of one
// connection ends it or another: each handler is guarded and logs.
//
// /ws?cols=C&rows=R&token=T starts a game for the page's secret token T
// (the server makes one when none is given); /ws?...&token=T&resume=1 takes
// the game of T back within its grace time. The token is in the address so
// that a proxy in front of several servers can send a page back to its own.
import crypto from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import { WebSocketServer } from 'ws';

import { serveAsset } from './assets.mjs';
import { Game, gameEnv } from './game.mjs';
import { hostServed, originServed, servedHosts } from './hosts.mjs';
import { logLine } from './log.mjs';
import { newRecordingId, RECORDING_PATH, Recordings, serveRecording } from './recordings.mjs';
import { LIMITS, Session, sizeOf } from './session.mjs';

export { LIMITS };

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
const newToken = () => crypto.randomBytes(24).toString('base64url');

// Connections past the limit are told so; past this many more they are dropped unread.
const REFUSAL_ROOM = 16;

const plainAddress = (addr) => (typeof addr === 'string' ? addr.replace(/^::ffff:(?=\d+\.)/, '') : 'unknown');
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

function refuseSocket(socket, status, text, body = '') {
  try {
    socket.end(
      `HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
    );
  } catch {
    // gone already
  }
  setTimeout(() => socket.destroy(), 1000).unref();
}

// The store of finished games' recordings, sized by the options.
function makeRecordings(options, maxPerAddress) {
  const env = (folder) => {
    const { MZQ_BROWSER: _, ...rest } = gameEnv(folder); // a replay leaves no notes
    return rest;
  };
  return new Recordings({
    binary: options.game,
    notices: options.notices,
    env,
    limits: {
      max: options.keepRecordings ?? 64,
      perAddress: 2 * maxPerAddress,
      ttlMs: options.recordingTtlMs ?? 10 * 60 * 1000,
    },
  });
}

export function createServer(options, log = (line) => console.log(line)) {
  const sessions = new Set();
  const byToken = new Map(); // token -> its game's slot, from the request on
  const perAddress = new Map();
  const sockets = new Set();
  let served = [];
  let nextId = 1;
  const say = (words) => log(logLine(words));
  const maxConnections = options.maxConnections ?? Math.max(256, 2 * options.maxSessions);
  const maxPerAddress = options.maxPerAddress ?? 4;
  const graceMs = options.graceMs ?? 0;
  const whoIs = (req) => clientAddress(req, options.trustProxies ?? []);
  const recordings = makeRecordings(options, maxPerAddress);

  // A handler that throws is logged with its connection; the server goes on.
  const guard = (what, fn) =>
    function guarded(...args) {
      try {
        return fn.apply(this, args);
      } catch (e) {
        let who = {};
        try {
          if (args[0] instanceof http.IncomingMessage) who = whoIs(args[0]);
        } catch {
          // the error is told all the same
        }
        say({ event: 'error', in: what, ...who, error: e?.message ?? String(e) });
        return undefined;
      }
    };

  const server = http.createServer(
    guard('request', (req, res) => {
      if (req.socket.overLimit) {
        res.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
        return res.end(`${MESSAGES.connections}\n`);
      }
      if (!hostServed(served, req.headers.host)) {
        say({ event: 'refused', ...whoIs(req), reason: 'host', host: String(req.headers.host ?? '') });
        res.writeHead(421, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
        return res.end('this server does not serve that host name\n');
      }
      if (RECORDING_PATH.test((req.url ?? '').split('?')[0])) {
        const originOk = (origin) => originServed(served, origin, options.allowOrigins);
        return serveRecording(req, res, { store: recordings, addr: whoIs(req).addr, originOk, say });
      }
      return serveAsset(req, res);
    }),
  );
  server.maxConnections = maxConnections + REFUSAL_ROOM;
  server.on(
    'connection',
    guard('connection', (socket) => {
      socket.on('error', () => {});
      if (sockets.size >= maxConnections) socket.overLimit = true;
      sockets.add(socket);
      socket.once('close', () => sockets.delete(socket));
    }),
  );

  const wss = new WebSocketServer({
    noServer: true,
    maxPayload: LIMITS.maxMessage,
    perMessageDeflate: false,
  });
  wss.on('error', () => {});

  const refuse = (ws, who, reason, message, code = 1013) => {
    say({ event: 'refused', ...who, reason });
    ws.send(JSON.stringify({ type: 'refused', message }));
    ws.close(code, reason);
  };

  server.on(
    'upgrade',
    guard('upgrade', (req, socket, head) => {
      socket.on('error', () => {});
      const who = whoIs(req);
      let url;
      try {
        url = new URL(req.url ?? '', 'http://localhost');
      } catch {
        say({ event: 'refused', ...who, reason: 'target', target: String(req.url).slice(0, 200) });
        return refuseSocket(socket, 400, 'Bad Request');
      }
      if (!/^\//.test(req.url ?? '') || url.pathname !== '/ws') return refuseSocket(socket, 404, 'Not Found');
      if (!hostServed(served, req.headers.host)) {
        say({ event: 'refused', ...who, reason: 'host', host: String(req.headers.host ?? '') });
        return refuseSocket(socket, 421, 'Misdirected Request');
      }
      if (!originServed(served, req.headers.origin, options.allowOrigins)) {
        say({ event: 'refused', ...who, reason: 'origin', origin: String(req.headers.origin ?? '') });
        return refuseSocket(socket, 403, 'Forbidden');
      }
      const size = sizeOf(
        Number.parseInt(url.searchParams.get('cols') ?? '', 10),
        Number.parseInt(url.searchParams.get('rows') ?? '', 10),
        { cols: 80, rows: 30 },
      );
      const token = url.searchParams.get('token');
      if (token !== null && !TOKEN.test(token)) {
        say({ event: 'refused', ...who, reason: 'token' });
        return refuseSocket(socket, 400, 'Bad Request');
      }
      const resume = url.searchParams.get('resume') === '1';
      const opened = resume
        ? (ws) => comeBack(ws, who, token, socket.overLimit)
        : (ws) => open(ws, who, size, token, socket.overLimit);
      wss.handleUpgrade(req, socket, head, guard('open', opened));
    }),
  );

  // A page come back for its game. One without the token, or too late, is
  // told there is no such game; it can start another. Without a grace time
  // no game is taken back, not even one whose old socket's close is still
  // on its way (a reload).
  function comeBack(ws, who, token, overLimit) {
    ws.on('error', () => {});
    if (overLimit) return refuse(ws, who, 'connections', MESSAGES.connections);
    const session = token === null || graceMs <= 0 ? undefined : byToken.get(token)?.session;
    if (!session || session.over) {
      say({ event: 'gone', ...who });
      ws.send(JSON.stringify({ type: 'gone' }));
      return ws.close(1000, 'no such game');
    }
    say({ event: 'resume', ...who, session: session.id });
    session.attach(ws, { resume: true });
  }

  function open(ws, who, size, askedToken, overLimit) {
    ws.on('error', () => {});
    if (overLimit) return refuse(ws, who, 'connections', MESSAGES.connections);
    const token = askedToken ?? newToken();
    if (byToken.has(token)) return refuse(ws, who, 'token', MESSAGES.token, 1008);
    if (sessions.size >= options.maxSessions) return refuse(ws, who, 'full', MESSAGES.full(options.maxSessions));
    if ((perAddress.get(who.addr) ?? 0) >= maxPerAddress) {
      return refuse(ws, who, 'address', MESSAGES.perAddress(maxPerAddress));
    }
    // Counted from now, while the game starts, so a burst cannot pass the caps.
    const slot = { who };
    sessions.add(slot);
    byToken.set(token, slot);
    perAddress.set(who.addr, (perAddress.get(who.addr) ?? 0) + 1);
    const release = () => {
      sessions.delete(slot);
      byToken.delete(token);
      const n = (perAddress.get(who.addr) ?? 1) - 1;
      if (n > 0) perAddress.set(who.addr, n);
      else perAddress.delete(who.addr);
    };
    let gone = false;
    ws.once('close', () => {
      gone = true;
    });
    // The recording is the page's alone: its id goes to this socket only.
    const recording = recordings.enabled ? newRecordingId() : undefined;
    const keep = recording && ((file) => recordings.keep(recording, file, who.addr));
    Game.start({ binary: options.game, notices: options.notices, ...size, keep }).then(
      (game) => {
        if (gone) {
          game.on('exit', release);
          return game.stop();
        }
        const session = new Session(game, {
          id: nextId++,
          who,
          size,
          idleMs: options.idleMs,
          graceMs,
          token,
          recording,
        });
        slot.session = session;
        say({ event: 'start', ...who, session: session.id, pid: game.pid, size: `${size.cols}x${size.rows}` });
        session.on('away', () => say({ event: 'away', ...who, session: session.id }));
        session.on('end', (e) => {
          release();
          say({
            event: 'end',
            ...who,
            session: session.id,
            duration: `${e.duration.toFixed(1)}s`,
            status: e.status,
            reason: e.reason,
            stderr: e.stderr.trim() ? e.stderr.trim().slice(-300) : undefined,
          });
          slot.done?.();
        });
        session.attach(ws);
      },
      (e) => {
        release();
        say({ event: 'failed', ...who, error: e.code ?? e.message, detail: e.code ? e.message : undefined });
        if (!gone) refuse(ws, who, 'failed', MESSAGES.failed, 1011);
      },
    );
  }

  return {
    server,
    sessions,
    listen(port, host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          // Out of descriptors at accept, and the like: the listener lives on.
          server.on('error', (e) => say({ event: 'error', in: 'server', error: e.message }));
          const address = server.address();
          served = servedHosts({
            host: options.host ?? host,
            port: address.port,
            allowHosts: options.allowHosts ?? [],
          });
          resolve(address);
        });
      });
    },
    // Ends every game (hang-up, then kill) and stops serving.
    async close() {
      server.close();
      const left = [...sessions]
        .filter((s) => s.session)
        .map(
          (s) =>
            new Promise((resolve) => {
              s.done = resolve;
              s.session.end('shutdown');
            }),
        );
      await Promise.all(left);
      recordings.close();
      wss.close();
      for (const ws of wss.clients) ws.terminate();
    },
  };
}
