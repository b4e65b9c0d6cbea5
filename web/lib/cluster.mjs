// One server in several processes (--workers N): a primary and N workers.
//
// The primary accepts every connection and counts it (one Admission for
// all), reads its request's head and hands the socket, with the bytes read,
// to the worker that should have it (ROUTES): a page coming back for its
// game to the worker holding that game, anything else to the next worker
// in turn. Each worker is the one-process server (server.mjs) without a
// listener of its own; its games ask the primary for their slots, so every
// limit counts across the workers as it does in one process. The primary
// keeps the store of finished games' recordings (the games record into its
// folder) and serves it, and /healthz; it owns the results' store (a
// worker proves a clear and hands the result over) and serves the board;
// it serves /metrics with the workers' figures added up, takes the signals
// for them all, and restarts a worker that dies, its games' slots freed.
import cluster from 'node:cluster';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';

import { CLOSE } from '../public/protocol.js';
import { Admission, addressKey, clientAddress, HEADERS_MS, REFUSAL_ROOM, LIMITS_RELOADED } from './admission.mjs';
import { loadOptions } from './config.mjs';
import { doorMetrics, doorServer, listenDoor } from './door.mjs';
import { closeOnExecInherited, descriptorLimit, gamesAllowed, openDescriptors } from './fds.mjs';
import { SPAWN_FDS, sweepFolders } from './game.mjs';
import { servedHosts } from './hosts.mjs';
import { requestHandler } from './http.mjs';
import { jsonLine, lineWriter, logLine } from './log.mjs';
import { Metrics, serveMetrics } from './metrics.mjs';
import { withDefaults } from './options.mjs';
import { lastLine, RECORDING_PATH } from './recordings.mjs';
import { RESULTS_PATH } from './results/board.mjs';
import { startResults } from './results/index.mjs';
import { createServer, makeRecordings, replayEnv, storeGauges } from './server.mjs';
import { serveLobby, watchedId } from './watch.mjs';
import { MESSAGES, WATCH_WORDS } from './words.mjs';

// Where a request goes by its target (a URL): a worker's number, 'any'
// (the next worker in turn) or 'primary' (served by the primary itself).
// `ways.gameOf(token)` is the number of the worker holding the game of that
// token, if any; `ways.gameById(id)` that of the game with that id;
// `ways.gameByWatch(id)` that of the game with that watch id.
export const ROUTES = [
  // A game's socket: to its game's worker when it has one (a page come
  // back, or a second tab with the same token, refused there).
  { path: /^\/ws$/, to: (url, ways) => ways.gameOf(url.searchParams.get('token')) ?? 'any' },
  // The one store of recordings, and the one health.
  { path: RECORDING_PATH, to: () => 'primary' },
  { path: /^\/healthz$/, to: () => 'primary' },
  // The one board: its store is the primary's.
  { path: RESULTS_PATH, to: () => 'primary' },
  // The lobby, of every worker's games; a game's screen and its
  // spectators' sockets on its worker (an id no game has: any worker
  // answers it as one process does).
  { path: /^\/watch\.json$/, to: () => 'primary' },
  { path: /^\/watch\/[^/]+$/, to: (url, ways) => ways.gameByWatch(watchedId(url.pathname)) ?? 'any' },
];

export function route(target, ways) {
  if (typeof target !== 'string' || !target.startsWith('/')) return 'any';
  let url;
  try {
    url = new URL(target, 'http://localhost');
  } catch {
    return 'any'; // the worker's server says what is wrong with it
  }
  for (const r of ROUTES) if (r.path.test(url.pathname)) return r.to(url, ways);
  return 'any';
}

// Node's largest head by default (16 KiB), and room for the request line:
// past it the worker's server answers 431, as one process would.
const MAX_HEAD = 16384 + 8192;
const END_OF_HEAD = Buffer.from('\r\n\r\n');
// A question over the IPC channel (a slot, the metrics) waits this long for its answer.
const ASK_MS = 10000;
// A worker that dies this soon after its start is started again after a pause.
const QUICK_DEATH_MS = 5000;
const RESTART_PAUSE_MS = 1000;

// The head of a socket's first request: resolves with every byte read so
// far (the head and what came after it) and its target, or null when the
// socket closed first or the head took longer than HEADERS_MS (it has
// been answered 408 then). Nothing more is read from the socket after.
function readHead(socket) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    const finish = (value) => {
      clearTimeout(timer);
      socket.off('data', onData);
      socket.off('close', onClose);
      if (value === null) return resolve(null);
      socket.pause();
      for (let more; (more = socket.read()) !== null;) chunks.push(more);
      // Stopped in the kernel too: what comes next is the worker's to read
      // (marked so, for a read here to start it again).
      if (socket._handle?.readStop) {
        socket._handle.reading = false;
        socket._handle.readStop();
      }
      const bytes = Buffer.concat(chunks);
      const line = /^[A-Z]+ (\S+) HTTP\/1\.[01]\r\n/.exec(bytes.subarray(0, 8192).toString('latin1'));
      resolve({ bytes, target: line?.[1] ?? null });
    };
    const onData = (d) => {
      chunks.push(d);
      size += d.length;
      const all = chunks.length === 1 ? d : Buffer.concat(chunks);
      if (all.includes(END_OF_HEAD) || size > MAX_HEAD) finish(true);
    };
    const onClose = () => finish(null);
    const timer = setTimeout(() => {
      finish(null);
      try {
        socket.end('HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      } catch {
        // gone already
      }
      setTimeout(() => socket.destroy(), 1000).unref();
    }, HEADERS_MS);
    socket.on('data', onData);
    socket.once('close', onClose);
    socket.resume();
  });
}

// Questions over a process's IPC channel and their answers, by number.
class Asks {
  constructor(send) {
    this.send = send;
    this.next = 1;
    this.waiting = new Map();
  }

  // Resolves with the answer, or null when none came in `ms` or the channel went.
  ask(msg, ms = ASK_MS) {
    const q = this.next++;
    return new Promise((resolve) => {
      const timer = setTimeout(() => this.answered({ q, answer: null }), ms);
      this.waiting.set(q, { resolve, timer });
      if (!this.send({ ...msg, q })) this.answered({ q, answer: null });
    });
  }

  answered({ q, answer }) {
    const w = this.waiting.get(q);
    if (!w) return;
    this.waiting.delete(q);
    clearTimeout(w.timer);
    w.resolve(answer ?? null);
  }

  // Every question open answered null: the other end is gone.
  drop() {
    for (const q of [...this.waiting.keys()]) this.answered({ q, answer: null });
  }
}

// A message that cannot go (the other end gone) is dropped; false then.
const sender = (target) => (msg, handle) => {
  if (!target.connected) return false;
  try {
    target.send(msg, handle, { keepOpen: false }, () => {});
    return true;
  } catch {
    return false;
  }
};

// ---- a worker ----

// A worker's admission: its own slots and connections are counted here
// for its gauges and its games, the limits by the primary's (admit is
// asked there, release told there).
class WorkerAdmission extends Admission {
  constructor(options, asks, tell) {
    super(options);
    this.asks = asks;
    this.tell = tell;
  }

  // Counted by the primary as it accepted it.
  connect(socket) {
    this.sockets.add(socket);
    socket.once('close', () => this.sockets.delete(socket));
  }

  admit(who, token) {
    if (this.draining) return super.admit(who, token);
    return this.asks.ask({ t: 'admit', who, token }).then((answer) => {
      if (!answer) {
        // Too late: a slot it may give yet goes back.
        this.tell({ t: 'release', token });
        return { refused: { reason: 'failed', said: MESSAGES.failed, code: CLOSE.failed } };
      }
      if (answer.refused) return { refused: answer.refused };
      // Within the primary's limits: counted here as well, as it comes.
      const slot = { who, key: addressKey(who.addr), token, session: null, id: answer.id };
      this.slots.add(slot);
      this.byToken.set(token, slot);
      this.games.add(slot.key);
      return { slot };
    });
  }

  release(slot) {
    if (!this.slots.has(slot)) return;
    super.release(slot);
    this.tell({ t: 'release', token: slot.token });
  }

  // A spectator's place, by the primary's limits (the game's own count
  // is this worker's, given): each by a ticket of this worker's.
  admitWatcher(who, inGame) {
    const ticket = (this.nextTicket = (this.nextTicket ?? 0) + 1);
    return this.asks.ask({ t: 'watcher', who, inGame, ticket }).then((answer) => {
      if (answer?.refused) return { refused: answer.refused };
      if (!answer) {
        this.tell({ t: 'unwatch', ticket });
        return { refused: { reason: 'failed', said: WATCH_WORDS.connections } };
      }
      return { key: addressKey(who.addr), ticket };
    });
  }

  // `spectator` null: a place given to a socket gone meanwhile.
  releaseWatcher(spectator, key, ticket) {
    if (spectator !== null && !this.watchers.delete(spectator)) return;
    this.tell({ t: 'unwatch', ticket });
  }
}

// A worker's side of the primary's store: its games record into the
// store's folder, and each finished recording is handed to the primary.
class StoreClient {
  constructor(options, folder, tell) {
    this.folder = folder;
    this.tell = tell;
    this.limits = { max: options.keepRecordings, ttlMs: options.recordingTtlMs };
    this.env = replayEnv; // a proof's replay, run in the store's folder
    this.kept = new Map(); // none here: the gauges and the drain read the primary's
    this.children = new Set();
    this.cut = new Set();
  }

  get enabled() {
    return this.limits.max > 0 && this.folder !== null;
  }

  livePath(id) {
    return this.enabled && /^[0-9a-f]{32}$/.test(id) ? path.join(this.folder, `${id}.live`) : null;
  }

  // Moved aside at once, as the game's folder and its live file go right
  // after; the primary takes it from there when it comes to it.
  keep(id, from, addr) {
    if (!this.enabled || !/^[0-9a-f]{32}$/.test(id)) return false;
    const handed = path.join(this.folder, `${id}.kept`);
    try {
      const st = fs.lstatSync(from);
      if (!st.isFile()) return false;
      fs.renameSync(from, handed);
      if (st.size > 0 && lastLine(handed, st.size) === 'cut') this.cut.add(id);
    } catch {
      return false;
    }
    this.tell({ t: 'keep', id, from: handed, addr });
    return true;
  }

  // A finished game's recording, for a proof that comes after its end:
  // the primary's, or on its way there.
  recordingPath(id) {
    if (!this.enabled || !/^[0-9a-f]{32}$/.test(id)) return null;
    for (const ext of ['rec', 'kept']) {
      const file = path.join(this.folder, `${id}.${ext}`);
      if (fs.existsSync(file)) return file;
    }
    return null;
  }

  // Asked once, as the game ends, to tell its page.
  isCut(id) {
    const cut = this.cut.has(id);
    this.cut.delete(id);
    return cut;
  }

  now() {
    return Date.now();
  }

  expire() {}

  close() {}
}

// A worker's side of the primary's results: a proved result is added
// there, its outcome ('stored', 'duplicate', 'waiting') told back.
class ResultsClient {
  constructor(asks) {
    this.asks = asks;
    this.adding = new Set();
  }

  add(result) {
    const asked = this.asks.ask({ t: 'result', result }).then((a) => {
      if (!a) throw new Error('the primary did not answer');
      if (a.error) throw new Error(a.error);
      return a.stored;
    });
    this.adding.add(asked);
    const done = () => this.adding.delete(asked);
    asked.then(done, done);
    return asked;
  }

  // Those on their way are answered before the worker goes.
  async close() {
    await Promise.allSettled([...this.adding]);
  }
}

function runWorker(options) {
  closeOnExecInherited();
  const n = Number(process.env.MZQ_WEB_WORKER);
  const send = sender(process);
  const tell = (msg) => send(msg);
  const asks = new Asks(tell);
  const app = createServer(options, null, {
    worker: n,
    admission: (o) => new WorkerAdmission(o, asks, tell),
    recordings: (o) => new StoreClient(o, process.env.MZQ_WEB_STORE || null, tell),
    results: (o) => (o.resultsDb ? new ResultsClient(asks) : null),
  });
  app.servedOn(Number(process.env.MZQ_WEB_PORT), options.host);
  // The ssh door's games are all the first worker's: a resume code is
  // known where its game runs, and the primary hands it every door
  // connection, unread.
  const door = options.door && n === 1 ? doorServer(app) : null;
  // A connection's next request may be for another worker: one a connection.
  app.server.maxRequestsPerSocket = 1;

  // Which game a watch id is, for the primary's routes (a game becomes
  // watchable only past its login, well after this).
  app.games.on('start', ({ session }) => tell({ t: 'watch', token: session.token, id: session.watchId }));

  // The games this worker's descriptors allow: the primary adds them up
  // and says so when the sum is fewer than max-sessions.
  const fdLimit = descriptorLimit();
  const allowed = () =>
    fdLimit === null
      ? null
      : { limit: fdLimit, games: app.sessions.size + gamesAllowed(fdLimit, openDescriptors(), SPAWN_FDS) };

  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await app.close();
    process.exit(0);
  };
  const answer = (q, value) => tell({ t: 'answer', q, answer: value });
  process.on('message', (m, socket) => {
    if (m?.t === 'conn') {
      if (!socket) return;
      socket.on('error', () => {});
      socket.once('close', () => tell({ t: 'closed', conn: m.conn }));
      if (m.overLimit) socket.overLimit = true;
      socket.unshift(Buffer.from(m.head, 'base64'));
      app.server.emit('connection', socket);
    } else if (m?.t === 'door') {
      if (!socket) return;
      socket.on('error', () => {});
      if (door) door.emit('connection', socket);
      else socket.destroy();
    } else if (m?.t === 'answer') {
      asks.answered(m);
    } else if (m?.t === 'metrics') {
      answer(m.q, app.metrics.snapshot());
    } else if (m?.t === 'lobby') {
      answer(m.q, app.watching.list());
    } else if (m?.t === 'reload') {
      app.reconfigure(m.options);
      app.say({ event: 'reload', signal: 'SIGHUP', max_sessions: m.options.maxSessions });
      answer(m.q, allowed());
    } else if (m?.t === 'drain') {
      app.drain(m.ms).then(() => answer(m.q, true));
    } else if (m?.t === 'stop') {
      stop();
    }
  });
  // The signals are the primary's to take (a terminal's Ctrl+C and systemd's
  // stop reach the whole group): it tells the workers what to do.
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => {});
  // The primary gone: its listener went with it, and so do these games.
  process.on('disconnect', () => {
    asks.drop();
    stop();
  });
  tell({ t: 'ready', descriptors: allowed() });
}

// ---- the primary ----

async function runPrimary(given) {
  const options = withDefaults(given);
  closeOnExecInherited();
  const line = options.logFormat === 'json' ? jsonLine : logLine;
  const own = new Metrics(() => totals([]));
  const log = lineWriter(process.stdout, () => own.logDropped.inc());
  const say = (words) => {
    if (words.event === 'refused') own.refusals.inc(words.reason);
    log(line(words));
  };
  const tell = (event, text, words = {}) =>
    options.logFormat === 'json' ? say({ event, ...words, message: text }) : log(`mzq web: ${text}`);
  tell('node', `running on Node.js ${process.version} (${process.platform} ${process.arch})`, {
    node: process.version,
  });
  const swept = [...sweepFolders(), ...(options.recordingsDir ? sweepFolders(options.recordingsDir) : [])];
  if (swept.length)
    tell('swept', `removed ${swept.length} folder(s) of a server that is gone`, { folders: swept.length });

  const central = new Admission(options);
  const store = makeRecordings(options);
  let folder = null;
  // Made now, whatever keep-recordings says: the workers' games record
  // into it from their start, and a reload may turn the recordings on.
  try {
    store.ensureFolder();
    folder = store.folder;
  } catch (e) {
    say({ event: 'error', in: 'recordings', error: e.message });
  }
  // The board's store, its rows' recordings held in this one.
  const results = startResults(options, { say, recordings: store });
  let nextId = 1;
  let draining = false;
  let stopping = false;

  // The workers by number (1..N), each {n, worker, ready, started, conns}.
  const workers = new Map();
  const everyOne = new Set();
  let allReady = () => {};
  let turn = 0;
  const ready = () => [...workers.values()].filter((w) => w.ready);
  const waitingForOne = [];
  const anyWorker = () => {
    const up = ready();
    if (up.length === 0) return null;
    turn = (turn + 1) % up.length;
    return up[turn];
  };
  const gameOf = (token) => (token === null ? undefined : central.byToken.get(token)?.worker);
  const gameById = (id) => [...central.slots].find((slot) => slot.id === Number(id))?.worker;
  const gameByWatch = (id) => (id === null ? undefined : [...central.slots].find((slot) => slot.watch === id)?.worker);
  // The lobby: every worker's watchable games, the longest played first.
  const lobby = async () => {
    const asked = await Promise.all(ready().map((w) => w.asks.ask({ t: 'lobby' }, 1000)));
    return asked.flatMap((games) => games ?? []).sort((a, b) => b.played - a.played);
  };

  const whoIs = (req) => clientAddress(req, options.trustProxies);
  let names = [];
  const served = () => names;
  // What the primary answers itself: the recordings, /healthz, and a
  // connection past the limit in all.
  const handle = requestHandler({
    served,
    options,
    whoIs,
    say,
    recordings: store,
    results,
    watching: { serve: (req, res, pathname) => serveLobby(req, res, pathname, lobby) },
    draining: () => draining || ready().length === 0,
  });
  const here = http.createServer(
    { headersTimeout: HEADERS_MS, requestTimeout: HEADERS_MS, connectionsCheckingInterval: 1000 },
    (req, res) => {
      try {
        handle(req, res);
      } catch (e) {
        say({ event: 'error', in: 'request', error: e?.message ?? String(e) });
      }
    },
  );
  here.maxRequestsPerSocket = 1;
  here.on('clientError', (_, socket) => socket.destroy());

  const handTo = (w, socket, conn, bytes) => {
    conn.worker = w;
    w.conns.add(conn);
    const msg = { t: 'conn', conn: conn.id, head: bytes.toString('base64'), overLimit: conn.overLimit };
    if (!w.send(msg, socket)) {
      w.conns.delete(conn);
      central.leave(conn);
      socket.destroy();
    }
  };
  let nextConn = 1;
  const conns = new Map(); // id -> conn, while a worker has it

  const accept = async (socket) => {
    socket.on('error', () => {});
    // As one process's listener drops them: past the refusal room, unread.
    if (central.sockets.size >= central.maxConnections + REFUSAL_ROOM) {
      own.accepted.inc();
      return socket.destroy();
    }
    const conn = central.enter(socket.remoteAddress);
    if (!conn) {
      own.accepted.inc();
      return socket.destroy();
    }
    conn.id = nextConn++;
    const head = await readHead(socket);
    if (!head) {
      own.accepted.inc();
      // Counted until it has gone, its 408 sent.
      if (socket.destroyed) return central.leave(conn);
      return socket.once('close', () => central.leave(conn));
    }
    let to = route(head.target, { gameOf, gameById, gameByWatch });
    if (to !== 'any' && to !== 'primary' && !workers.get(to)?.ready) to = 'any';
    if (to === 'any' && ready().length === 0 && !stopping) {
      await new Promise((r) => waitingForOne.push(r));
    }
    const w = to === 'primary' ? null : to === 'any' ? anyWorker() : workers.get(to);
    if (!w) {
      own.accepted.inc();
      if (conn.overLimit) socket.overLimit = true;
      socket.once('close', () => central.leave(conn));
      socket.unshift(head.bytes);
      here.emit('connection', socket);
      return socket.resume();
    }
    conns.set(conn.id, conn);
    handTo(w, socket, conn, head.bytes);
  };

  const listener = net.createServer({ pauseOnConnect: true }, (socket) => {
    accept(socket).catch((e) => {
      say({ event: 'error', in: 'connection', error: e?.message ?? String(e) });
      socket.destroy();
    });
  });
  const address = await new Promise((resolve) => {
    listener.once('error', (e) => {
      process.stderr.write(`mzq web: cannot listen on ${options.host}:${options.port}: ${e.message}\n`);
      process.exit(1);
    });
    listener.listen(options.port, options.host, () => {
      listener.removeAllListeners('error');
      listener.on('error', (e) => say({ event: 'error', in: 'server', error: e.message }));
      resolve(listener.address());
    });
  });
  names = servedHosts({ host: options.host, port: address.port, allowHosts: options.allowHosts, say });

  // The ssh door: each connection to the first worker, which has every door
  // game (its resume codes with them). Without the door the pages are
  // served all the same.
  let door = null;
  if (options.door) {
    const doorListener = net.createServer({ pauseOnConnect: true }, (socket) => {
      socket.on('error', () => {});
      const w = workers.get(1);
      if (!w?.ready || !w.send({ t: 'door' }, socket)) socket.destroy();
    });
    try {
      await listenDoor(doorListener, options.door);
      door = doorListener;
      tell('door', `games for mzq-ssh on ${options.door}`, { door: options.door });
    } catch (e) {
      say({ event: 'error', in: 'door', door: options.door, error: e.code ?? e.message });
    }
  }

  // Each worker's messages: its questions answered, its news counted.
  const onMessage = (w, m) => {
    if (m?.t === 'ready') {
      w.ready = true;
      w.descriptors = m.descriptors;
      say({ event: 'worker', worker: w.n, pid: w.worker.process.pid, state: 'ready' });
      if (draining) w.send({ t: 'drain', ms: Math.max(0, draining.until - Date.now()), q: 0 });
      for (const r of waitingForOne.splice(0)) r();
      w.onReady?.();
      everyOne.add(w.n);
      if (everyOne.size === options.workers) allReady();
    } else if (m?.t === 'admit') {
      const { slot, refused } = central.admit(m.who, m.token);
      if (slot) {
        slot.worker = w.n;
        slot.id = nextId++;
      }
      w.send({ t: 'answer', q: m.q, answer: slot ? { id: slot.id } : { refused } });
    } else if (m?.t === 'watch') {
      const slot = central.byToken.get(m.token);
      if (slot?.worker === w.n) slot.watch = m.id;
    } else if (m?.t === 'watcher') {
      const { key, refused } = central.admitWatcher(m.who, m.inGame);
      if (!refused) {
        const place = { key };
        central.watchers.add(place);
        w.watchers.set(m.ticket, place);
      }
      w.send({ t: 'answer', q: m.q, answer: refused ? { refused } : {} });
    } else if (m?.t === 'unwatch') {
      const place = w.watchers.get(m.ticket);
      w.watchers.delete(m.ticket);
      if (place) central.releaseWatcher(place, place.key);
    } else if (m?.t === 'release') {
      const slot = central.byToken.get(m.token);
      if (slot?.worker === w.n) central.release(slot);
    } else if (m?.t === 'closed') {
      const conn = conns.get(m.conn);
      if (conn?.worker === w) {
        conns.delete(m.conn);
        w.conns.delete(conn);
        central.leave(conn);
      }
    } else if (m?.t === 'keep') {
      // One it does not keep (past its address's share) goes.
      if (!store.keep(m.id, m.from, m.addr)) fs.rmSync(m.from, { force: true });
    } else if (m?.t === 'result') {
      const answer = (a) => w.send({ t: 'answer', q: m.q, answer: a });
      if (!results) return answer({ error: 'the board is off' });
      results.add(m.result).then(
        (stored) => answer({ stored }),
        (e) => answer({ error: e?.message ?? String(e) }),
      );
    } else if (m?.t === 'answer') {
      w.asks.answered(m);
    }
  };

  const fork = (n) => {
    const worker = cluster.fork({
      MZQ_WEB_WORKER: String(n),
      MZQ_WEB_PORT: String(address.port),
      MZQ_WEB_STORE: folder ?? '',
    });
    const send = sender(worker.process);
    // `watchers`: its spectators' places here, by its tickets.
    const w = { n, worker, ready: false, started: Date.now(), conns: new Set(), watchers: new Map(), send };
    w.asks = new Asks((msg) => send(msg));
    workers.set(n, w);
    worker.on('message', (m) => onMessage(w, m));
    worker.on('error', () => {});
    worker.process.once('exit', (code, signal) => gone(w, code, signal));
    return w;
  };

  // A worker gone: its games went with it (their terminals closed), so
  // their slots and its connections are free; another takes its place.
  const gone = (w, code, signal) => {
    if (workers.get(w.n) !== w) return;
    w.ready = false;
    w.asks.drop();
    // Its counters as last scraped stay in the sums: they only go up.
    if (w.last) own.add(w.last);
    let games = 0;
    for (const slot of [...central.slots]) {
      if (slot.worker !== w.n) continue;
      central.release(slot);
      games += 1;
    }
    for (const conn of w.conns) {
      conns.delete(conn.id);
      central.leave(conn);
    }
    w.conns.clear();
    for (const place of w.watchers.values()) central.releaseWatcher(place, place.key);
    w.watchers.clear();
    if (stopping) return workers.delete(w.n);
    say({
      event: 'worker',
      worker: w.n,
      pid: w.worker.process.pid,
      state: 'exited',
      status: code ?? `signal ${signal}`,
      games,
    });
    const again = () => {
      if (stopping) return workers.delete(w.n);
      const next = fork(w.n);
      // Its games' folders, once their games have read the hang-up.
      next.onReady = () => sweepFolders();
    };
    if (Date.now() - w.started < QUICK_DEATH_MS) setTimeout(again, RESTART_PAUSE_MS);
    else again();
  };

  // The gauges over every worker's state, the connections and the store
  // counted here.
  const totals = (states) => {
    const s = { starting: 0, live: 0, grace: 0, watchable: 0, watchers: 0 };
    for (const st of states) for (const k of Object.keys(s)) s[k] += st[k] ?? 0;
    return {
      ...s,
      connections: central.sockets.size,
      ...storeGauges(store),
      draining: Boolean(draining),
    };
  };
  const metrics = {
    async text() {
      const asked = ready();
      const answers = await Promise.all(asked.map((w) => w.asks.ask({ t: 'metrics' }, 2000)));
      answers.forEach((a, i) => {
        if (a && asked[i].ready) asked[i].last = a;
      });
      const snaps = answers.filter(Boolean);
      const all = new Metrics(() => totals(snaps.map((s) => s.state)));
      if (options.door) doorMetrics({ metrics: all, admission: central });
      all.add(own.snapshot());
      for (const s of snaps) all.add(s);
      return all.text();
    },
  };

  cluster.setupPrimary({ silent: false });
  // Serving once each has been ready once (one that died at its start
  // and was started again counts when its next one is).
  await new Promise((resolve) => {
    allReady = resolve;
    for (let n = 1; n <= options.workers; ++n) fork(n);
  });
  // As one process says it: the games the workers' descriptors allow, in
  // all, when fewer than max-sessions (each worker takes its share).
  const checkDescriptors = (maxSessions, each) => {
    if (each.some((d) => !d)) return;
    const games = each.reduce((n, d) => n + d.games, 0);
    const limit = Math.min(...each.map((d) => d.limit));
    if (games < maxSessions) say({ event: 'descriptors', limit, games, max_sessions: maxSessions });
  };
  checkDescriptors(
    options.maxSessions,
    [...workers.values()].map((w) => w.descriptors),
  );
  const shown = (a) => `http://${a.family === 'IPv6' ? `[${a.address}]` : a.address}:${a.port}/`;
  tell('listening', `serving on ${shown(address)} with ${options.workers} workers (Ctrl+C stops it)`, {
    url: shown(address),
    workers: options.workers,
  });
  let metricsServer;
  if (options.metrics) {
    try {
      metricsServer = await serveMetrics(metrics, options.metrics, options);
    } catch (e) {
      const { host, port } = options.metrics;
      process.stderr.write(`mzq web: cannot serve the metrics on ${host}:${port}: ${e.message}\n`);
      process.exit(1);
    }
    const url = `${shown(metricsServer.address())}metrics`;
    tell('metrics', `metrics on ${url}`, { url });
  }

  // Every worker ends its games and exits; then this one.
  const stop = async (signal) => {
    if (stopping) return;
    stopping = true;
    tell('stop', `${signal}: ending ${central.slots.size} game(s)`, { signal, games: central.slots.size });
    listener.close();
    if (door) {
      door.close();
      fs.rmSync(options.door, { force: true });
    }
    const exits = [...workers.values()].map(
      (w) =>
        new Promise((resolve) => {
          if (w.worker.process.exitCode !== null || w.worker.process.signalCode !== null) return resolve();
          w.worker.process.once('exit', resolve);
          if (!w.send({ t: 'stop' })) w.worker.process.kill('SIGKILL');
        }),
    );
    await Promise.all(exits);
    here.close();
    await results?.close();
    store.close();
    metricsServer?.close();
    process.exit(0);
  };
  // SIGTERM: every worker takes no new game and tells its pages; all of
  // them and the store's fresh recordings within one drain time.
  const drain = async () => {
    if (stopping) return;
    if (options.drainMs === 0 || draining) return stop('SIGTERM');
    const ms = options.drainMs;
    draining = { until: Date.now() + ms };
    central.draining = true;
    say({ event: 'drain', signal: 'SIGTERM', games: central.slots.size, drain: ms / 1000 });
    const fresh = store.now() - ms;
    const recordingsSettled = async () => {
      for (;;) {
        store.expire();
        if (![...store.kept.values()].some((e) => e.at > fresh)) return;
        if (Date.now() >= draining.until) return;
        await new Promise((r) => setTimeout(r, 200));
      }
    };
    await Promise.all([...ready().map((w) => w.asks.ask({ t: 'drain', ms }, ms + ASK_MS)), recordingsSettled()]);
    await stop('SIGTERM');
  };
  // SIGHUP: the config file's limits again, here and in every worker.
  const reload = () => {
    try {
      const next = loadOptions(process.argv.slice(2));
      const o = withDefaults(next);
      for (const key of LIMITS_RELOADED) central[key] = o[key];
      Object.assign(store.limits, { max: next.keepRecordings, ttlMs: next.recordingTtlMs });
      metricsServer?.reconfigure(next);
      options.drainMs = next.drainMs;
      say({ event: 'reload', signal: 'SIGHUP', max_sessions: next.maxSessions, workers: workers.size });
      Promise.all(ready().map((w) => w.asks.ask({ t: 'reload', options: next }))).then((each) =>
        checkDescriptors(next.maxSessions, each),
      );
    } catch (e) {
      say({ event: 'reload', signal: 'SIGHUP', error: `${e.message}; nothing changed` });
    }
  };
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGTERM', drain);
  process.on('SIGHUP', reload);
}

// This process's part: the primary of `options.workers` workers, or one of
// them. Never resolves: each ends the process itself.
export function runCluster(options) {
  if (cluster.isWorker) runWorker(options);
  else runPrimary(options);
  return new Promise(() => {});
}
