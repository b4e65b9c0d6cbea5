// The HTTP server: the page's assets, and one game per WebSocket on /ws.
// It is put together here from its parts: who may come in (admission.mjs),
// the upgrade to a WebSocket (upgrade.mjs), plain requests (http.mjs) and
// the games (games.mjs). It answers only for its own host names
// (hosts.mjs), and no request, message or failure of one connection ends
// it or another: each handler is guarded and logs.
import http from 'node:http';
import { WebSocketServer } from 'ws';

import { MAX_MESSAGE } from '../public/protocol.js';
import { Admission, clientAddress } from './admission.mjs';
import { gameEnv } from './game.mjs';
import { Games } from './games.mjs';
import { servedHosts } from './hosts.mjs';
import { requestHandler } from './http.mjs';
import { logLine } from './log.mjs';
import { withDefaults } from './options.mjs';
import { Recordings } from './recordings.mjs';
import { upgradeHandler } from './upgrade.mjs';

export { clientAddress };

// Connections past the limit are told so; past this many more they are dropped unread.
const REFUSAL_ROOM = 16;
// A request has its headers in by then, or its connection goes (checked each second).
const HEADERS_MS = 10000;

// The store of finished games' recordings, sized by the options.
function makeRecordings(options) {
  const env = (folder) => {
    const { MZQ_BROWSER: _, ...rest } = gameEnv(folder); // a replay leaves no notes
    return rest;
  };
  return new Recordings({
    binary: options.game,
    notices: options.notices,
    env,
    limits: { max: options.keepRecordings, ttlMs: options.recordingTtlMs },
  });
}

// A handler that throws is logged with its connection; the server goes on.
function guarding(say, whoIs) {
  return (what, fn) =>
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
}

// The server's parts stay reachable on what this returns: `admission` (its
// counts), `games` (its 'start' and 'end' events), `recordings`.
export function createServer(given, log = (line) => console.log(line)) {
  const options = withDefaults(given);
  const say = (words) => log(logLine(words));
  const whoIs = (req) => clientAddress(req, options.trustProxies);
  const guard = guarding(say, whoIs);
  let names = [];
  const served = () => names;

  const admission = new Admission(options);
  const recordings = makeRecordings(options);
  const games = new Games({ options, admission, recordings, say });
  games.on('start', ({ session, who, pid, size }) =>
    say({ event: 'start', ...who, session: session.id, pid, size: `${size.cols}x${size.rows}` }),
  );
  games.on('end', (e) =>
    say({
      event: 'end',
      ...e.who,
      session: e.session.id,
      duration: `${e.duration.toFixed(1)}s`,
      status: e.status,
      reason: e.reason,
      stderr: e.stderr.trim() ? e.stderr.trim().slice(-300) : undefined,
    }),
  );

  const server = http.createServer(
    { headersTimeout: HEADERS_MS, requestTimeout: HEADERS_MS, connectionsCheckingInterval: 1000 },
    guard('request', requestHandler({ served, options, whoIs, say, recordings })),
  );
  server.maxConnections = options.maxConnections + REFUSAL_ROOM;
  server.on(
    'connection',
    guard('connection', (socket) => {
      socket.on('error', () => {});
      admission.connect(socket);
    }),
  );

  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE, perMessageDeflate: false });
  wss.on('error', () => {});
  const accept = (req, socket, head, opened) => wss.handleUpgrade(req, socket, head, guard('open', opened));
  server.on('upgrade', guard('upgrade', upgradeHandler({ served, options, whoIs, say, games, accept })));

  return {
    server,
    admission,
    games,
    recordings,
    get sessions() {
      return admission.slots;
    },
    listen(port, host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          // Out of descriptors at accept, and the like: the listener lives on.
          server.on('error', (e) => say({ event: 'error', in: 'server', error: e.message }));
          const address = server.address();
          names = servedHosts({ host: host ?? options.host, port: address.port, allowHosts: options.allowHosts });
          resolve(address);
        });
      });
    },
    // Ends every game (hang-up, then kill) and stops serving.
    async close() {
      server.close();
      await games.close();
      recordings.close();
      wss.close();
      for (const ws of wss.clients) ws.terminate();
    },
  };
}
