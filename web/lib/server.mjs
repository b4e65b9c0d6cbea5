// The HTTP server: the page's assets, and one game per WebSocket on /ws.
// It is put together here from its parts: who may come in (admission.mjs),
// the upgrade to a WebSocket (upgrade.mjs), plain requests (http.mjs) and
// the games (games.mjs). It answers only for its own host names
// (hosts.mjs), and no request, message or failure of one connection ends
// it or another: each handler is guarded and logs.
import http from 'node:http';
import { WebSocketServer } from 'ws';

import { MAX_MESSAGE, MSG } from '../public/protocol.js';
import { Admission, clientAddress, HEADERS_MS, REFUSAL_ROOM, LIMITS_RELOADED } from './admission.mjs';
import { gameEnv } from './game.mjs';
import { Games } from './games.mjs';
import { servedHosts } from './hosts.mjs';
import { requestHandler } from './http.mjs';
import { jsonLine, lineWriter, logLine } from './log.mjs';
import { Metrics } from './metrics.mjs';
import { withDefaults } from './options.mjs';
import { Prover, ProvedResults } from './proof.mjs';
import { Recordings } from './recordings.mjs';
import { cleanName, serverName, startResults } from './results/index.mjs';
import { upgradeHandler } from './upgrade.mjs';
import { Watching } from './watch.mjs';

// A replay's environment, run in `folder`: a replay leaves no notes.
export const replayEnv = (folder) => {
  const { MZQ_BROWSER: _, ...rest } = gameEnv(folder);
  return rest;
};

// The store of finished games' recordings, sized by the options.
export function makeRecordings(options) {
  return new Recordings({
    binary: options.game,
    notices: options.notices,
    env: replayEnv,
    dir: options.recordingsDir,
    limits: { max: options.keepRecordings, ttlMs: options.recordingTtlMs },
  });
}

// Level 8's ride, by what the game tells: its story before is no ride.
export const inLevel8 = (session) => session.game.where.riding === true;

// The recordings' store's gauges: one process's, or a primary's of workers.
export function storeGauges(recordings) {
  let bytes = 0;
  for (const r of recordings.kept.values()) bytes += r.bytes;
  return {
    recordings: recordings.kept.size,
    recordingBytes: bytes,
    casts: recordings.children.size,
  };
}

// What the metrics' gauges show, read when they are scraped.
function gauges(admission, recordings, watching) {
  const s = { starting: 0, live: 0, grace: 0 };
  for (const slot of admission.slots) {
    if (!slot.session) s.starting += 1;
    else if (slot.session.ws) s.live += 1;
    else s.grace += 1;
  }
  return {
    ...s,
    connections: admission.sockets.size,
    ...storeGauges(recordings),
    draining: admission.draining,
    ...watching.counts(),
  };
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
// counts), `games` (its 'start' and 'end' events), `recordings`, `log` (a
// line to the log: standard output unless `toLog` is given). A worker of
// several (cluster.mjs) gives `parts`: its number for the log, and its
// admission, recordings and results, which ask its primary.
export function createServer(given, toLog = null, parts = {}) {
  const options = withDefaults(given);
  const line = options.logFormat === 'json' ? jsonLine : logLine;
  const metrics = new Metrics(() => gauges(admission, recordings, watching));
  const log = toLog ?? lineWriter(process.stdout, () => metrics.logDropped.inc());
  const say = (words) => {
    if (words.event === 'refused') metrics.refusals.inc(words.reason);
    log(line(parts.worker ? { ...words, worker: parts.worker } : words));
  };
  const whoIs = (req) => clientAddress(req, options.trustProxies);
  const guard = guarding(say, whoIs);
  let names = [];
  const served = () => names;

  const admission = parts.admission?.(options) ?? new Admission(options);
  const recordings = parts.recordings?.(options) ?? makeRecordings(options);
  // The board's store (null where it is off); `serverName` goes on each result.
  const results = 'results' in parts ? parts.results(options) : startResults(options, { say, recordings });
  options.serverName = serverName(options);
  const games = new Games({ options, admission, recordings, say });
  // Each clear proved by its recording before it is a result.
  // A drain waits for the proofs of the games it let end.
  const prover = new Prover({ binary: options.game, env: recordings.env, onIdle: () => draining?.settle() });
  const proved = new ProvedResults({
    prover,
    store: results,
    cleanName,
    serverName: options.serverName,
    recordings,
    say,
  });
  const watching = new Watching({ admission, say });
  games.on('start', ({ session, who, pid, size }) => {
    proved.follow(session);
    watching.add(session);
    metrics.starts.inc();
    metrics.watch(session, () => inLevel8(session));
    // The watch id is the lobby's, never the token: the log may say it.
    say({
      event: 'start',
      ...who,
      session: session.id,
      pid,
      size: `${size.cols}x${size.rows}`,
      watch: session.watchId,
    });
  });
  games.on('end', (e) => {
    metrics.ends.inc(e.reason);
    say({
      event: 'end',
      ...e.who,
      session: e.session.id,
      duration: `${e.duration.toFixed(1)}s`,
      status: e.status,
      reason: e.reason,
      stderr: e.stderr.trim() ? e.stderr.trim().slice(-300) : undefined,
    });
    draining?.settle();
  });

  // A drain under way: {until, done, settle}, once SIGTERM came.
  let draining = null;
  games.restarting = () => ({
    type: MSG.restarting,
    drain: Math.max(0, Math.round((draining.until - Date.now()) / 1000)),
  });

  const server = http.createServer(
    { headersTimeout: HEADERS_MS, requestTimeout: HEADERS_MS, connectionsCheckingInterval: 1000 },
    guard(
      'request',
      requestHandler({
        served,
        options,
        whoIs,
        say,
        recordings,
        results,
        watching,
        draining: () => admission.draining,
      }),
    ),
  );
  server.maxConnections = options.maxConnections + REFUSAL_ROOM;
  server.on(
    'connection',
    guard('connection', (socket) => {
      socket.on('error', () => {});
      metrics.accepted.inc();
      admission.connect(socket);
    }),
  );

  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE, perMessageDeflate: false });
  wss.on('error', () => {});
  const accept = (req, socket, head, opened) => wss.handleUpgrade(req, socket, head, guard('open', opened));
  server.on('upgrade', guard('upgrade', upgradeHandler({ served, options, whoIs, say, games, watching, accept })));

  return {
    server,
    metrics,
    say,
    log,
    admission,
    games,
    recordings,
    results,
    proved,
    watching,
    get sessions() {
      return admission.slots;
    },
    // The names served when another process listens on `port` (a worker's).
    servedOn(port, host) {
      names = servedHosts({ host: host ?? options.host, port, allowHosts: options.allowHosts, say });
    },
    listen(port, host) {
      return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, host, () => {
          server.off('error', reject);
          // Out of descriptors at accept, and the like: the listener lives on.
          server.on('error', (e) => say({ event: 'error', in: 'server', error: e.message }));
          const address = server.address();
          names = servedHosts({ host: host ?? options.host, port: address.port, allowHosts: options.allowHosts, say });
          resolve(address);
        });
      });
    },
    // Takes no new game, tells each page the server is restarting, and
    // resolves once every game has ended and no recording is fresh, or once
    // `ms` have passed: the pages told of a recording within the drain's
    // time (a game that ended during it among them) have until then to
    // fetch it. Older ones had that time already, and hold no restart up.
    drain(ms) {
      if (draining) return draining.done;
      admission.draining = true;
      let resolve;
      const done = new Promise((r) => {
        resolve = r;
      });
      const timer = setTimeout(resolve, ms);
      const fresh = recordings.now() - ms;
      const settle = () => {
        recordings.expire();
        const waiting = [...recordings.kept.values()].some((e) => e.at > fresh);
        if (admission.slots.size > 0 || waiting || prover.pending) return;
        clearTimeout(timer);
        resolve();
      };
      draining = { until: Date.now() + ms, done, settle };
      for (const slot of admission.slots) slot.session?.tell(games.restarting());
      settle();
      return done;
    },
    // New limits (SIGHUP): games already running keep theirs.
    reconfigure(next) {
      const o = withDefaults(next);
      for (const key of LIMITS_RELOADED) admission[key] = o[key];
      for (const key of ['idleMs', 'graceMs', 'keepRecordings', 'recordingTtlMs']) options[key] = o[key];
      Object.assign(recordings.limits, { max: o.keepRecordings, ttlMs: o.recordingTtlMs });
      server.maxConnections = o.maxConnections + REFUSAL_ROOM;
    },
    // Ends every game (hang-up, then kill) and stops serving.
    async close() {
      server.close();
      await games.close();
      prover.close();
      recordings.close();
      await results?.close();
      wss.close();
      for (const ws of wss.clients) ws.terminate();
    },
  };
}
