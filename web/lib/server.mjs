// The HTTP server: the page's assets, and one game per WebSocket on /ws.
//
// On the socket, binary frames carry the game's bytes both ways; text frames
// carry small JSON messages. From the page: {type:'resize', cols, rows}. To
// the page: {type:'code', code}, {type:'end', status, reason},
// {type:'refused', message}.
import http from 'node:http';
import { WebSocketServer } from 'ws';

import { serveAsset } from './assets.mjs';
import { Game } from './game.mjs';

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

export const MESSAGES = {
  full: (n) => `服务器已满:同时进行的游戏已达上限(${n}局),请稍后再试。`,
  failed: '游戏无法启动,请稍后再试。',
};

const clamp = (n, [lo, hi]) => Math.min(hi, Math.max(lo, Math.trunc(n)));
const sizeOf = (cols, rows, fallback) => ({
  cols: Number.isFinite(cols) ? clamp(cols, LIMITS.cols) : fallback.cols,
  rows: Number.isFinite(rows) ? clamp(rows, LIMITS.rows) : fallback.rows,
});

// Two token buckets: messages and bytes.
class Rate {
  constructor() {
    this.msgs = LIMITS.rateBurst;
    this.bytes = LIMITS.bytesBurst;
    this.at = Date.now();
  }
  take(bytes) {
    const now = Date.now();
    const secs = (now - this.at) / 1000;
    this.at = now;
    this.msgs = Math.min(LIMITS.rateBurst, this.msgs + secs * LIMITS.ratePerSec) - 1;
    this.bytes = Math.min(LIMITS.bytesBurst, this.bytes + secs * LIMITS.bytesPerSec) - bytes;
    return this.msgs >= 0 && this.bytes >= 0;
  }
}

function logLine(words) {
  const text = Object.entries(words)
    .filter(([, v]) => v !== undefined && v !== '')
    .map(([k, v]) => `${k}=${typeof v === 'string' && /[\s"=]/.test(v) ? JSON.stringify(v) : v}`)
    .join(' ');
  return `${new Date().toISOString()} ${text}`;
}

function clientAddress(req) {
  const fwd = req.headers['x-forwarded-for'];
  return {
    addr: req.socket.remoteAddress,
    // told by a proxy, not checked: for the operator's eyes only
    forwarded: typeof fwd === 'string' ? fwd.replace(/[^0-9a-fA-F.:, ]/g, '').slice(0, 100) : undefined,
  };
}

function originAllowed(req, allow) {
  if (allow.includes('*')) return true;
  const origin = req.headers.origin;
  if (typeof origin !== 'string') return false;
  if (allow.includes(origin)) return true;
  try {
    // The page's own host, whatever the scheme a TLS proxy in front changed.
    return new URL(origin).host === req.headers.host;
  } catch {
    return false;
  }
}

function refuseUpgrade(socket, status, text) {
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  socket.destroy();
}

export function createServer(options, log = (line) => console.log(line)) {
  const sessions = new Set();
  let nextId = 1;
  const server = http.createServer(serveAsset);
  const wss = new WebSocketServer({
    noServer: true,
    maxPayload: LIMITS.maxMessage,
    perMessageDeflate: false,
  });

  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const url = new URL(req.url ?? '/', 'http://localhost');
    if (url.pathname !== '/ws') return refuseUpgrade(socket, 404, 'Not Found');
    if (!originAllowed(req, options.allowOrigins)) {
      log(logLine({ event: 'refused', ...clientAddress(req), reason: 'origin', origin: String(req.headers.origin ?? '') }));
      return refuseUpgrade(socket, 403, 'Forbidden');
    }
    const size = sizeOf(
      Number.parseInt(url.searchParams.get('cols') ?? '', 10),
      Number.parseInt(url.searchParams.get('rows') ?? '', 10),
      { cols: 80, rows: 30 },
    );
    wss.handleUpgrade(req, socket, head, (ws) => connect(ws, req, size));
  });

  function connect(ws, req, size) {
    const who = clientAddress(req);
    ws.on('error', () => {});
    if (sessions.size >= options.maxSessions) {
      log(logLine({ event: 'refused', ...who, reason: 'full' }));
      ws.send(JSON.stringify({ type: 'refused', message: MESSAGES.full(options.maxSessions) }));
      ws.close(1013, 'server full');
      return;
    }
    let game;
    try {
      game = new Game({ binary: options.game, notices: options.notices, ...size });
    } catch (e) {
      log(logLine({ event: 'failed', ...who, error: e.message }));
      ws.send(JSON.stringify({ type: 'refused', message: MESSAGES.failed }));
      ws.close(1011, 'cannot start');
      return;
    }
    const session = { id: nextId++, game, ws, started: Date.now(), reason: 'exit' };
    sessions.add(session);
    log(logLine({ event: 'start', ...who, session: session.id, pid: game.pid, size: `${size.cols}x${size.rows}` }));

    const rate = new Rate();
    let idle;
    const touch = () => {
      clearTimeout(idle);
      idle = setTimeout(() => end('idle'), options.idleMs);
    };
    const end = (reason) => {
      if (session.reason === 'exit') session.reason = reason;
      game.stop();
    };
    touch();

    let alive = true;
    const ping = setInterval(() => {
      if (!alive) return ws.terminate(); // the connection dropped without a word
      alive = false;
      ws.ping();
    }, LIMITS.pingMs);
    ws.on('pong', () => {
      alive = true;
    });

    // A page that cannot keep up holds the game's output in the pty, not here.
    let waiting = 0;
    game.on('data', (chunk) => {
      if (ws.readyState !== ws.OPEN) return;
      waiting += chunk.length;
      if (waiting > LIMITS.sendBuffer) game.master.pause();
      ws.send(chunk, { binary: true }, () => {
        waiting -= chunk.length;
        if (waiting <= LIMITS.sendBuffer / 2) game.master.resume();
      });
    });
    game.on('code', (code) => {
      if (ws.readyState === ws.OPEN) ws.send(JSON.stringify({ type: 'code', code }));
    });
    game.on('exit', ({ code, signal, stderr }) => {
      clearTimeout(idle);
      clearInterval(ping);
      sessions.delete(session);
      const status = code ?? (signal ? `signal ${signal}` : 'unknown');
      log(
        logLine({
          event: 'end',
          ...who,
          session: session.id,
          duration: `${((Date.now() - session.started) / 1000).toFixed(1)}s`,
          status,
          reason: session.reason,
          stderr: stderr.trim() ? stderr.trim().slice(-300) : undefined,
        }),
      );
      if (ws.readyState === ws.OPEN) {
        ws.send(JSON.stringify({ type: 'end', status: code, signal, reason: session.reason }));
        ws.close(1000, 'game over');
      }
      session.done?.();
    });

    ws.on('message', (data, isBinary) => {
      if (!rate.take(data.length)) {
        ws.close(1008, 'input too fast');
        return end('rate');
      }
      if (isBinary) {
        touch();
        return game.write(data);
      }
      let msg;
      try {
        msg = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      if (msg?.type === 'resize' && typeof msg.cols === 'number' && typeof msg.rows === 'number') {
        const s = sizeOf(msg.cols, msg.rows, size);
        game.resize(s.cols, s.rows);
      }
    });
    ws.on('error', (e) => end(e.code === 'WS_ERR_UNSUPPORTED_MESSAGE_LENGTH' ? 'too-big' : 'error'));
    ws.on('close', () => end('closed'));
  }

  return {
    server,
    sessions,
    listen(port, host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          resolve(server.address());
        });
      });
    },
    // Ends every game (hang-up, then kill) and stops serving.
    async close() {
      server.close();
      const left = [...sessions].map(
        (s) =>
          new Promise((resolve) => {
            s.done = resolve;
            s.reason = 'shutdown';
            s.game.stop();
          }),
      );
      await Promise.all(left);
      wss.close();
      for (const ws of wss.clients) ws.terminate();
    },
  };
}
