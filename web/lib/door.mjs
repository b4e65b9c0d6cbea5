// The door: the games of mzq-ssh, the launcher the game's own sshd runs for
// each player, on a Unix socket (--door PATH). A door game is one of the
// server's games, started and taken back where a page's are (games.mjs), so
// the same caps, idle timeout, recording, drain and reload hold for it.
//
// The socket speaks what /ws speaks (one WebSocket a game, protocol.js), on
// /door?cols=C&rows=R&addr=A[&lang=L] for a new game, and on
// /door?resume=CODE&addr=A for a game taken back. A new game is first told
// its resume code, {type: 'door', code}: the player's word for its token,
// short enough to type; a game taken back, the kitty keyboard flags it had
// pushed, {type: 'door', keyboard}. Only the `mzq` account may connect (the socket is
// the server's group's, 0660: the unit runs the server in that group), so
// the client address it gives, from SSH_CONNECTION, is believed.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { WebSocketServer } from 'ws';

import { LANGS, MAX_MESSAGE } from '../public/protocol.js';
import { newToken, plainAddress } from './admission.mjs';
import { Counter, Gauge } from './metrics.mjs';
import { sizeOf } from './session.mjs';

// Ten letters of 31 (49 bits), none that reads as another (no 0/o, 1/l/i):
// a guess is an ssh login, which the sshd's own limits slow.
const ALPHABET = 'abcdefghjkmnpqrstuvwxyz23456789';
export const CODE = /^[a-hjkmnp-z2-9]{5}-?[a-hjkmnp-z2-9]{5}$/i;
export const newCode = () => {
  const letters = Array.from({ length: 10 }, () => ALPHABET[crypto.randomInt(ALPHABET.length)]);
  return `${letters.slice(0, 5).join('')}-${letters.slice(5).join('')}`;
};
// A code as typed: its hyphen optional, any case.
export const plainCode = (text) => {
  const t = String(text).toLowerCase().replace('-', '');
  return `${t.slice(0, 5)}-${t.slice(5)}`;
};

// The kitty keyboard protocol's push (CSI > flags u) and pop (CSI < u).
const KEYBOARD = /\x1b\[([><])(\d*)u/g;

// The games by door, for the metrics: a page's are the web's.
const doorOf = (who) => who.door ?? 'web';

// Counts the games of each door into the server's metrics: `games` counts
// the starts; a primary of workers, with none, adds up theirs.
export function doorMetrics({ metrics, admission, games = null }) {
  const starts = new Counter('mzq_door_game_starts_total', 'Games started, by door (web: a page; ssh).', 'door');
  starts.inc('web', 0);
  starts.inc('ssh', 0);
  const gauge = new Gauge(
    'mzq_door_games',
    'Games running, by door.',
    () => {
      const n = { web: 0, ssh: 0 };
      for (const slot of admission.slots) n[doorOf(slot.who)] = (n[doorOf(slot.who)] ?? 0) + 1;
      return n;
    },
    'door',
  );
  metrics.all.push(starts, gauge);
  games?.on('start', ({ who }) => starts.inc(doorOf(who)));
}

function refuseSocket(socket, status, text) {
  try {
    socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  } catch {
    // gone already
  }
  setTimeout(() => socket.destroy(), 1000).unref();
}

// The door's HTTP server for `app`'s games, listening nowhere yet: one
// process opens it on its file (openDoor), or takes the connections another
// accepted there (the first worker, of several).
export function doorServer(app) {
  doorMetrics(app);
  const codes = new Map(); // code -> token, while its game may be taken back
  const codeOf = new Map(); // token -> code
  const forget = (token) => {
    codes.delete(codeOf.get(token));
    codeOf.delete(token);
  };
  app.games.on('end', ({ session }) => forget(session.token));
  // The kitty keyboard flags each door game has pushed on its player's
  // terminal: a terminal that takes the game back is pushed them again
  // before its screen, or its keys would come without their releases.
  const keyboards = new Map(); // token -> the stack of flags pushed
  app.games.on('start', ({ session, who }) => {
    if (who.door !== 'ssh') return;
    const stack = [];
    keyboards.set(session.token, stack);
    let tail = '';
    session.game.on('data', (chunk) => {
      const text = tail + chunk.toString('latin1');
      for (const m of text.matchAll(KEYBOARD)) {
        if (m[1] === '>') stack.push(Number(m[2] || 0));
        else stack.pop();
      }
      // A sequence split between two chunks is read whole with the next.
      const at = text.lastIndexOf('\x1b');
      tail = at >= 0 && text.length - at < 16 && !/[a-zA-Z~]/.test(text.slice(at + 2)) ? text.slice(at) : '';
    });
  });
  app.games.on('end', ({ session }) => keyboards.delete(session.token));

  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE, perMessageDeflate: false });
  wss.on('error', () => {});
  const server = http.createServer((req, res) => {
    res.writeHead(404).end();
  });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    let url;
    try {
      url = new URL(req.url ?? '', 'http://door');
    } catch {
      return refuseSocket(socket, 400, 'Bad Request');
    }
    const addr = url.searchParams.get('addr') ?? '';
    const lang = url.searchParams.get('lang');
    const code = url.searchParams.get('resume');
    if (url.pathname !== '/door' || !net.isIP(addr) || (lang !== null && !LANGS.includes(lang))) {
      return refuseSocket(socket, 400, 'Bad Request');
    }
    if (code !== null && !CODE.test(code)) return refuseSocket(socket, 400, 'Bad Request');
    const who = { addr: plainAddress(addr), door: 'ssh' };
    wss.handleUpgrade(req, socket, head, (ws) => {
      try {
        if (code !== null) {
          const token = codes.get(plainCode(code)) ?? null;
          const flags = keyboards.get(token)?.at(-1);
          if (flags !== undefined) ws.send(JSON.stringify({ type: 'door', keyboard: flags }));
          return app.games.comeBack(ws, who, token, false);
        }
        const size = sizeOf(
          Number.parseInt(url.searchParams.get('cols') ?? '', 10),
          Number.parseInt(url.searchParams.get('rows') ?? '', 10),
          { cols: 80, rows: 24 },
        );
        const token = newToken();
        const mine = newCode();
        codes.set(mine, token);
        codeOf.set(token, mine);
        // A game refused, or that never started, leaves no code behind.
        ws.once('close', () => {
          if (!app.admission.byToken.has(token)) forget(token);
        });
        ws.send(JSON.stringify({ type: 'door', code: mine }));
        app.games.open(ws, who, size, token, false, lang);
      } catch (e) {
        app.say({ event: 'error', in: 'door', ...who, error: e?.message ?? String(e) });
        ws.terminate();
      }
    });
  });

  return server;
}

// Listens on `file` with `server` (an http or net server); resolves once it
// does. A socket left by a server that is gone is replaced; one that answers
// is another server's, and this one does not start.
export async function listenDoor(server, file) {
  // A socket file of a server that is gone refuses connections: it goes.
  if (fs.existsSync(file)) {
    const alive = await new Promise((resolve) => {
      const c = net.connect(file);
      c.once('connect', () => {
        c.destroy();
        resolve(true);
      });
      c.once('error', () => resolve(false));
    });
    if (alive) throw new Error(`another server answers on ${file}`);
    fs.rmSync(file, { force: true });
  }
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(file, () => {
      server.off('error', reject);
      resolve();
    });
  });
  // Its group's (the mzq account's), and no other user's.
  fs.chmodSync(file, 0o660);
}

// Listens on `file` for mzq-ssh; resolves to {close()} once it does.
export async function openDoor(app, file) {
  const server = doorServer(app);
  await listenDoor(server, file);
  // No new door game from here; those running end with the server's games.
  return {
    close() {
      server.close();
      fs.rmSync(file, { force: true });
    },
  };
}
