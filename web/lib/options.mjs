// Command-line options of the web server.
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { plainAddress } from './admission.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

const MB = 1 << 20;

// Every option's default, in one table; parseOptions starts from it and
// createServer fills in what a caller left out from it.
export const DEFAULTS = Object.freeze({
  port: 8080,
  host: '127.0.0.1',
  maxSessions: 64,
  maxPerAddress: 16, // connections of any kind
  maxGamesPerAddress: 4,
  maxStartsPerAddress: 4, // then one a second
  maxConnections: undefined, // MIN_CONNECTIONS, or twice maxSessions when that is more
  maxWatchers: 512, // spectators in all
  maxWatchersPerGame: 32,
  maxWatchersPerAddress: 4,
  allowOrigins: [],
  allowHosts: [],
  idleMs: 30 * 60 * 1000,
  keepRecordings: 64,
  recordingTtlMs: 10 * 60 * 1000,
  graceMs: 60 * 1000,
  maxRecordingBytes: 16 * MB,
  trustProxies: [],
  // An installed server's launcher names the game installed beside it.
  game: process.env.MZQ_WEB_DEFAULT_GAME || path.join(repoRoot, 'build', 'mzq'),
  notices: process.env.MZQ_WEB_DEFAULT_NOTICES || path.join(repoRoot, 'strings'),
  recordingsDir: undefined, // the temporary folder
  config: undefined,
  metrics: undefined, // {host, port} of the metrics' own listener
  logFormat: 'text',
  drainMs: 30 * 1000,
  resultsDb: undefined, // the results board off
  resultsLog: undefined, // results.log beside the spool
  serverName: undefined, // the host's name
  workers: 1, // processes serving the games; more than one share the port (cluster.mjs)
  door: undefined, // the Unix socket mzq-ssh asks for games on
  publicUrl: undefined, // the players' address of the server, for what mzq-ssh tells them
});
const MIN_CONNECTIONS = 256;
// Options in seconds go up to a day: a timer of Node's holds no more than 24.8 days.
const MAX_SECONDS = 86400;

// The store of finished games' recordings. `max` and `ttlMs`
// come from the options; the rest are fixed.
export const RECORDING_LIMITS = Object.freeze({
  max: DEFAULTS.keepRecordings,
  perAddress: 8,
  ttlMs: DEFAULTS.recordingTtlMs,
  maxBytes: 256 << 20, // recordings and casts together
  replayMs: 60 * 1000, // one replay, from start to end
  castBytes: 64 << 20, // one cast
  replays: 2, // replays running at once, in all
  replaysPerAddress: 1,
  held: 3 * 8 * 3 * 20, // the results board's: each edition's 20 best of 8 levels at 3 difficulties
});

// The options of a caller that gave some, the rest from DEFAULTS.
export function withDefaults(options = {}) {
  const o = { ...DEFAULTS };
  for (const [k, v] of Object.entries(options)) if (v !== undefined) o[k] = v;
  o.maxConnections ??= Math.max(MIN_CONNECTIONS, 2 * o.maxSessions);
  return o;
}

const inSecs = (ms) => ms / 1000;

// Started by the installed launcher, or from a clone.
const invoked = process.env.MZQ_WEB_DEFAULT_GAME
  ? 'mzq-web [options]'
  : 'node web/server.mjs [options]   (or: ./play --web [options])';
export const command = process.env.MZQ_WEB_DEFAULT_GAME ? 'mzq-web' : 'node web/server.mjs';

export const usage = `usage: ${invoked}

Serves 咕噜迷阵记 in the browser: every connection plays its own game.

  --port N              port to listen on (default ${DEFAULTS.port}; 0 picks a free one)
  --host ADDR           address to bind (default ${DEFAULTS.host}; binding another
                        address makes the games reachable from elsewhere)
  --max-sessions N      games running at once (default ${DEFAULTS.maxSessions})
  --max-per-address N   open connections of any kind from one address (default
                        ${DEFAULTS.maxPerAddress}); past it new ones are closed at once
  --max-games-per-address N
                        games at once from one address (default ${DEFAULTS.maxGamesPerAddress})
  --max-starts-per-address N
                        games one address may start in a row, however they
                        end (default ${DEFAULTS.maxStartsPerAddress}); past them one a second
  --max-connections N   open connections of any kind (default ${MIN_CONNECTIONS}, or
                        twice --max-sessions when that is more)
  --max-watchers N      spectators watching games at once, in all (default ${DEFAULTS.maxWatchers});
                        each is a connection too, in --max-per-address and
                        --max-connections
  --max-watchers-per-game N
                        spectators of one game (default ${DEFAULTS.maxWatchersPerGame})
  --max-watchers-per-address N
                        spectators from one address (default ${DEFAULTS.maxWatchersPerAddress})
  --allow-host NAME     also answer for this host name, e.g. the public
                        name of a proxy in front (repeatable); by default
                        only the bound address and, on loopback, localhost
  --allow-origin ORIG   also accept WebSockets from this page origin, e.g.
                        https://mzq.example.org (repeatable; '*' accepts any)
  --idle-timeout SECS   end a game after this long without input (default
                        ${inSecs(DEFAULTS.idleMs)}; at most a day, as every option in seconds)
  --keep-recordings N   finished games whose recording is kept for its page
                        to download (default ${DEFAULTS.keepRecordings}; 0 records no game)
  --max-recording MB    a game stops recording at this size, and its
                        recording is offered as cut off (default ${DEFAULTS.maxRecordingBytes / MB})
  --recording-ttl SECS  how long a finished game's recording is kept
                        (default ${inSecs(DEFAULTS.recordingTtlMs)})
  --recordings-dir DIR  where the kept recordings go (default: the
                        temporary folder, TMPDIR, with the games' folders)
  --resume-grace SECS   keep a game this long after its page is gone, for the
                        page to come back to it (default ${inSecs(DEFAULTS.graceMs)}; 0 ends it at once)
  --trust-proxy ADDR    a proxy whose X-Forwarded-For is believed (repeatable;
                        none by default, so the peer is the player)
  --drain SECS          on SIGTERM, take no new game and let the games end
                        for up to this long before ending the rest
                        (default ${inSecs(DEFAULTS.drainMs)}; 0 ends them at once)
  --workers N           processes serving the games, on one port with one set
                        of limits (default ${DEFAULTS.workers}; auto: one per core). Taken
                        at start only, not by SIGHUP
  --metrics ADDR:PORT   serve Prometheus metrics on /metrics there (default
                        off; never on the players' port)
  --log-format FMT      text (default) or json: one object a line
  --results-db DB       keep the proved results and show the board on
                        /results: sqlite (results.sqlite in the state folder:
                        --recordings-dir, else the working folder), sqlite:PATH,
                        or postgres://USER@HOST/DB for a board that several
                        servers share (default: no board)
  --results-log FILE    append each result to FILE, one key=value: line
                        (default: results.log in the state folder)
  --server-name NAME    this server's name on its results (default: the host's)
  --door PATH           also take games from mzq-ssh (the game's own sshd) on
                        this Unix socket, made 0660: the server's group only
  --public-url URL      the address players reach this server at, e.g.
                        https://mzq.example.org: mzq-ssh gives its players
                        their recording's link there
  --game PATH           the game binary (default build/mzq)
  --notices DIR         folder with the notice files (default strings/)
  --config FILE         read options from FILE, one \`name = value\` a line
                        (the options' names without the dashes); options
                        on the command line win. SIGHUP reads its limits
                        again without ending a game
  --help                show this help and exit

  ${command} results --rebuild LOG [options]
                        put the results of LOG (a --results-log file) into
                        --results-db; those there already stay as they are
`;

export class UsageError extends Error {}

function integer(name, text, min, max) {
  if (!/^\d+$/.test(text ?? '')) throw new UsageError(`${name} needs a whole number`);
  const n = Number(text);
  if (n < min || n > max) throw new UsageError(`${name} must be between ${min} and ${max}`);
  return n;
}

function seconds(name, text, { zero = false } = {}) {
  const secs = Number(text);
  if (!/^\d+(\.\d+)?$/.test(text ?? '') || secs > MAX_SECONDS || (secs === 0 && !zero)) {
    throw new UsageError(`${name} needs a number of seconds from ${zero ? 0 : 'above 0'} to ${MAX_SECONDS}`);
  }
  return secs;
}

function originOf(text) {
  if (text === '*') return text;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new UsageError(`--allow-origin: '${text}' is not an origin like https://host`);
  }
  if (!['http:', 'https:'].includes(url.protocol) || url.origin !== text.replace(/\/$/, '')) {
    throw new UsageError(`--allow-origin: '${text}' is not an origin like https://host`);
  }
  return url.origin;
}

const HOST_NAME = /^(?=.{1,253}$)[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*\.?$/i;

function hostName(text) {
  if (!HOST_NAME.test(text)) {
    throw new UsageError(`--allow-host: '${text}' is not a host name like mzq.example.org`);
  }
  return text.toLowerCase().replace(/\.$/, '');
}

// An address or a name to bind: never empty, which would bind every
// interface of the machine.
function bindAddress(_name, text) {
  if (!net.isIP(text) && !HOST_NAME.test(text)) {
    throw new UsageError(`--host: '${text}' is not an address to bind, like 127.0.0.1 or 0.0.0.0`);
  }
  return text;
}

// ADDR:PORT, [ADDR6]:PORT or PORT alone (on 127.0.0.1).
function listenAddress(name, text) {
  const m = /^(?:(\d{1,3}(?:\.\d{1,3}){3}|\[[0-9a-fA-F:.]+\]|localhost):)?(\d+)$/.exec(text);
  const host = m?.[1]?.replace(/^\[(.*)\]$/, '$1') ?? '127.0.0.1';
  if (!m || (host !== 'localhost' && !net.isIP(host))) {
    throw new UsageError(`${name}: '${text}' is not an address like 127.0.0.1:9464`);
  }
  return { host, port: integer(name, m[2], 0, 65535) };
}

// As the peer's address is spelt, or ::ffff:127.0.0.1 would never match it.
function trustedProxy(_name, text) {
  if (!net.isIP(text)) throw new UsageError(`--trust-proxy: '${text}' is not an IP address`);
  return plainAddress(text);
}

function resultsDb(name, text) {
  if (!/^(sqlite(:.+)?|postgres(ql)?:\/\/.+)$/.test(text)) {
    throw new UsageError(`${name}: '${text}' is not sqlite, sqlite:PATH or postgres://...`);
  }
  return text.startsWith('sqlite:') ? `sqlite:${path.resolve(text.slice(7))}` : text;
}

function serverName(name, text) {
  if (!/^[\x21-\x7e]{1,100}$/.test(text)) throw new UsageError(`${name} is printable ASCII without blanks`);
  return text;
}

// Where the page is served, for links given outside it: scheme, host and
// path, with no query.
function publicUrl(name, text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new UsageError(`${name}: '${text}' is not an address like https://mzq.example.org`);
  }
  if (!['http:', 'https:'].includes(url.protocol) || url.search || url.hash || url.username || url.password) {
    throw new UsageError(`${name}: '${text}' is not an address like https://mzq.example.org`);
  }
  return url.href.replace(/\/$/, '');
}

function logFormat(_name, text) {
  if (!['text', 'json'].includes(text)) throw new UsageError('--log-format is text or json');
  return text;
}

// A number of workers, or `auto`: as many as this machine has cores.
const MAX_WORKERS = 256;
function workerCount(name, text) {
  if (text === 'auto') return Math.min(MAX_WORKERS, os.availableParallelism?.() ?? os.cpus().length);
  return integer(name, text, 1, MAX_WORKERS);
}

const whole =
  (min, max, scale = 1) =>
  (name, text) =>
    integer(name, text, min, max) * scale;
const ms = (opts) => (name, text) => seconds(name, text, opts) * 1000;
const resolved = (_name, text) => path.resolve(text);

// Each option taking a value: the key it sets and how its text is read. A
// list option (`list`) gathers every time it is given.
const VALUED = {
  '--port': { key: 'port', read: whole(0, 65535) },
  '--host': { key: 'host', read: bindAddress },
  '--max-sessions': { key: 'maxSessions', read: whole(1, 100000) },
  '--max-per-address': { key: 'maxPerAddress', read: whole(1, 100000) },
  '--max-games-per-address': { key: 'maxGamesPerAddress', read: whole(1, 100000) },
  '--max-starts-per-address': { key: 'maxStartsPerAddress', read: whole(1, 1000000) },
  '--max-recording': { key: 'maxRecordingBytes', read: whole(1, 1024, MB) },
  '--max-connections': { key: 'maxConnections', read: whole(1, 1000000) },
  '--max-watchers': { key: 'maxWatchers', read: whole(0, 1000000) },
  '--max-watchers-per-game': { key: 'maxWatchersPerGame', read: whole(0, 100000) },
  '--max-watchers-per-address': { key: 'maxWatchersPerAddress', read: whole(0, 100000) },
  '--allow-host': { key: 'allowHosts', list: true, read: (_name, text) => hostName(text) },
  '--allow-origin': { key: 'allowOrigins', list: true, read: (_name, text) => originOf(text) },
  '--idle-timeout': { key: 'idleMs', read: ms() },
  '--keep-recordings': { key: 'keepRecordings', read: whole(0, 100000) },
  '--recording-ttl': { key: 'recordingTtlMs', read: ms() },
  '--resume-grace': { key: 'graceMs', read: ms({ zero: true }) },
  '--trust-proxy': { key: 'trustProxies', list: true, read: trustedProxy },
  '--game': { key: 'game', read: resolved },
  '--notices': { key: 'notices', read: resolved },
  '--recordings-dir': { key: 'recordingsDir', read: resolved },
  '--config': { key: 'config', read: resolved },
  '--metrics': { key: 'metrics', read: listenAddress },
  '--log-format': { key: 'logFormat', read: logFormat },
  '--drain': { key: 'drainMs', read: ms({ zero: true }) },
  '--results-db': { key: 'resultsDb', read: resultsDb },
  '--results-log': { key: 'resultsLog', read: resolved },
  '--server-name': { key: 'serverName', read: serverName },
  '--workers': { key: 'workers', read: workerCount },
  '--door': { key: 'door', read: resolved },
  '--public-url': { key: 'publicUrl', read: publicUrl },
};

// The options of `argv` over `start` (the defaults, or what a config file
// set): a value given here replaces the one before, and a list given here
// replaces the list before.
export function parseOptions(argv, start = { ...DEFAULTS, help: false }) {
  const o = { ...start };
  const fresh = new Set();
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = arg.startsWith('--') && eq > 0 ? arg.slice(0, eq) : arg;
    if (name === '--help' || name === '-h') {
      o.help = true;
      continue;
    }
    const option = Object.hasOwn(VALUED, name) ? VALUED[name] : null;
    if (!option) throw new UsageError(`unknown option '${arg}'`);
    let text;
    if (eq > 0 && arg.startsWith('--')) text = arg.slice(eq + 1);
    else if (i + 1 < argv.length) text = argv[++i];
    else throw new UsageError(`${name} needs a value`);
    const value = option.read(name, text);
    if (!option.list) {
      o[option.key] = value;
      continue;
    }
    if (!fresh.has(option.key)) o[option.key] = [];
    fresh.add(option.key);
    o[option.key].push(value);
  }
  return o;
}
