// The server's start, loaded by server.mjs once it has checked the Node.
import cluster from 'node:cluster';
import fs from 'node:fs';

import { closeOnExecInherited, gamesAllowed, openDescriptors, descriptorLimit } from './lib/fds.mjs';
import { SPAWN_FDS, sweepFolders } from './lib/game.mjs';
import { ConfigError, loadOptions } from './lib/config.mjs';
import { usage, UsageError } from './lib/options.mjs';
import { serveMetrics } from './lib/metrics.mjs';
import { createServer } from './lib/server.mjs';
import { openDoor } from './lib/door.mjs';

// `results --rebuild LOG`: a command of its own, no server.
if (process.argv[2] === 'results') {
  const { resultsCommand } = await import('./lib/results/cli.mjs');
  const status = await resultsCommand(process.argv.slice(3));
  await new Promise((resolve) => process.stdout.write('', resolve));
  process.exit(status);
}

let options;
try {
  options = loadOptions(process.argv.slice(2));
} catch (e) {
  if (!(e instanceof UsageError)) throw e;
  process.stderr.write(`mzq web: ${e.message}\n${e instanceof ConfigError ? '' : usage}`);
  process.exit(2);
}
if (options.help) {
  process.stdout.write(usage);
  process.exit(0);
}
try {
  fs.accessSync(options.game, fs.constants.X_OK);
} catch {
  process.stderr.write(`mzq web: the game binary ${options.game} is missing or not executable\n`);
  process.exit(1);
}

// A store that cannot be made would tell every page of a recording it never has.
if (options.recordingsDir) {
  const why = (() => {
    try {
      if (!fs.statSync(options.recordingsDir).isDirectory()) return 'not a folder';
      fs.accessSync(options.recordingsDir, fs.constants.W_OK | fs.constants.X_OK);
      return null;
    } catch (e) {
      if (e.code === 'ENOENT') return 'no such folder';
      if (e.code === 'ENOTDIR') return 'not a folder';
      return `cannot be written in (${e.code ?? e.message})`;
    }
  })();
  if (why) {
    process.stderr.write(`mzq web: --recordings-dir ${options.recordingsDir}: ${why}\n`);
    process.exit(2);
  }
}

// Past one worker, this process is their primary or one of them.
if (options.workers > 1 || cluster.isWorker) await (await import('./lib/cluster.mjs')).runCluster(options);

// What this process was started with stays here: no game inherits it.
closeOnExecInherited();
const fdLimit = descriptorLimit();
const app = createServer(options);
// The server's own news, in the log's format.
const tell = (event, text, words = {}) =>
  options.logFormat === 'json' ? app.say({ event, ...words, message: text }) : app.log(`mzq web: ${text}`);
tell('node', `running on Node.js ${process.version} (${process.platform} ${process.arch})`, {
  node: process.version,
});
const swept = [...sweepFolders(), ...(options.recordingsDir ? sweepFolders(options.recordingsDir) : [])];
if (swept.length)
  tell('swept', `removed ${swept.length} folder(s) of a server that is gone`, { folders: swept.length });

let address;
try {
  address = await app.listen(options.port, options.host);
} catch (e) {
  process.stderr.write(`mzq web: cannot listen on ${options.host}:${options.port}: ${e.message}\n`);
  process.exit(1);
}
const shown = (a) => `http://${a.family === 'IPv6' ? `[${a.address}]` : a.address}:${a.port}/`;
tell('listening', `serving on ${shown(address)} (Ctrl+C stops it)`, { url: shown(address) });
let metricsServer;
if (options.metrics) {
  try {
    metricsServer = await serveMetrics(app.metrics, options.metrics, options);
  } catch (e) {
    const { host, port } = options.metrics;
    process.stderr.write(`mzq web: cannot serve the metrics on ${host}:${port}: ${e.message}\n`);
    process.exit(1);
  }
  const url = `${shown(metricsServer.address())}metrics`;
  tell('metrics', `metrics on ${url}`, { url });
}
// The ssh players' door: without it the pages still have their server,
// and mzq-ssh tells its players this one is down.
let door;
if (options.door) {
  try {
    door = await openDoor(app, options.door);
    tell('door', `games for mzq-ssh on ${options.door}`, { door: options.door });
  } catch (e) {
    app.say({ event: 'error', in: 'door', door: options.door, error: e.code ?? e.message });
  }
}

// Said when the descriptors would refuse games before max-sessions does
// (at start, the listeners open, and after a reload): the host raises the
// hard limit (LimitNOFILE, `ulimit -Hn`) rather than read EMFILE in the log.
const checkDescriptors = (maxSessions) => {
  if (fdLimit === null) return;
  const games = app.sessions.size + gamesAllowed(fdLimit, openDescriptors(), SPAWN_FDS);
  if (games < maxSessions) app.say({ event: 'descriptors', limit: fdLimit, games, max_sessions: maxSessions });
};
checkDescriptors(options.maxSessions);

let stopping = false;
const stop = async (signal) => {
  if (stopping) return;
  stopping = true;
  tell('stop', `${signal}: ending ${app.sessions.size} game(s)`, { signal, games: app.sessions.size });
  door?.close();
  await app.close();
  metricsServer?.close();
  process.exit(0);
};
// SIGTERM (systemctl stop, a restart): the games get --drain seconds to end.
// A second SIGTERM ends them at once.
let draining = false;
const drain = async () => {
  if (stopping) return;
  if (options.drainMs === 0 || draining) return stop('SIGTERM');
  draining = true;
  const n = app.sessions.size;
  app.say({ event: 'drain', signal: 'SIGTERM', games: n, drain: options.drainMs / 1000 });
  await app.drain(options.drainMs);
  await stop('SIGTERM');
};
// SIGHUP (systemctl reload): the config file's limits again; no game ends.
const reload = () => {
  try {
    const next = loadOptions(process.argv.slice(2));
    app.reconfigure(next);
    metricsServer?.reconfigure(next);
    options.drainMs = next.drainMs;
    app.say({ event: 'reload', signal: 'SIGHUP', max_sessions: next.maxSessions });
    checkDescriptors(next.maxSessions);
  } catch (e) {
    app.say({ event: 'reload', signal: 'SIGHUP', error: `${e.message}; nothing changed` });
  }
};
process.on('SIGINT', () => stop('SIGINT'));
process.on('SIGTERM', drain);
process.on('SIGHUP', reload);
