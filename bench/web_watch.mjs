// Watching's figures: one player riding level 8 again and again (debug mode
// 3, W held while the player is low, so most rides last) and N spectators
// of its game, driven by driver processes: the server's CPU, its memory per
// spectator, and each spectator's delay behind the player: every message
// of the game's bytes, from its arrival at the player's socket to its
// arrival at the spectator's (the same bytes, matched by their hash; times
// on the machine's clock, shared by the processes). Then the player turns
// watching off: the time until every spectator's socket has closed.
//
//   node bench/web_watch.mjs [--watchers 500] [--secs 30] [--drivers 10] [--game build/mzq] [--lang en]
//
// Loopback only; every count and wait is bounded.
import { fork } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { events, Player, repoRoot, sleep, startServer, until } from '../web/test/helpers.mjs';
import { editionOf } from './editions.mjs';
import { HZ, cpuTicks, kb, mib, pct } from './measure.mjs';
import { press, release, tap, typeLine } from './keys.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const WATCHERS = Number(opt('--watchers', '500'));
const SECS = Number(opt('--secs', '30'));
const DRIVERS = Number(opt('--drivers', '10'));
const GAME = path.resolve(opt('--game', path.join(repoRoot, 'build', 'mzq')));
const ED = editionOf(args);
const PIPE_TOP = 2; // level 8: the stage message and the mileage above the pipe

const clock = () => performance.timeOrigin + performance.now(); // the same in every process
const hash = (data) => crypto.createHash('sha1').update(data).digest('base64');

// A driver: {url, origin, id, count} from the parent; opens its spectators,
// says ready; on 'stop' sends back each one's messages [hash, time] and,
// once watching is off, when each closed.
async function driver() {
  const job = await new Promise((r) => process.once('message', r));
  const at = { wsUrl: `${job.url.replace('http:', 'ws:')}watch/${job.id}`, origin: job.origin };
  const spectators = Array.from({ length: job.count }, () => {
    const s = new Player(at, { query: '' });
    s.got = [];
    s.closedAt = null;
    // Stamped as they come, before the screen reads them.
    s.ws.prependListener('message', (data, isBinary) => {
      if (isBinary && s.recording) s.got.push([hash(data), clock()]);
    });
    s.ws.on('close', () => {
      s.closedAt = clock();
    });
    return s;
  });
  await until(
    'every spectator watching',
    () => spectators.every((s) => s.control.some((m) => m.type === 'watching')),
    120000,
    50,
  );
  process.send({ ready: true });
  await new Promise((r) => process.once('message', r)); // go
  for (const s of spectators) s.recording = true;
  await new Promise((r) => process.once('message', r)); // stop
  for (const s of spectators) s.recording = false;
  process.send({ got: spectators.map((s) => s.got) });
  await until('every spectator closed', () => spectators.every((s) => s.closedAt !== null), 60000, 10);
  process.send({ closed: spectators.map((s) => s.closedAt) });
  process.exit(0);
}

// The player, answering the kitty keyboard queries as xterm.js does.
function kittyPlayer(server) {
  const p = new Player(server, { query: `cols=80&rows=30&lang=${ED.lang}` });
  let flags = 0;
  p.ws.prependListener('message', (data, isBinary) => {
    if (isBinary && p.recording) p.got.push([hash(data), clock()]);
  });
  p.onBytes = (data) => {
    for (const [, kind, n] of data.toString('latin1').matchAll(/\x1b\[([?>=<])(\d*)[;\d]*u/g)) {
      if (kind === '>' || kind === '=') flags = Number(n);
      else if (kind === '<') flags = 0;
      else p.ws.send(Buffer.from(`\x1b[?${flags}u\x1b[?1;2c`));
    }
  };
  p.got = [];
  return p;
}
const pipeRow = (p) => {
  const rows = p.screen
    .text()
    .split('\n')
    .slice(PIPE_TOP, PIPE_TOP + 15);
  const row = rows.findIndex((line) => line.includes(ED.glyph('我')));
  return row >= 0 ? row : null;
};

// Logged in with a fresh code, at the hub, level 8's debug mode 3 set.
async function ready(p) {
  let code = null;
  await until('the fresh code', () => (code = ED.freshCode().exec(p.screen.text())?.[1]), 30000);
  p.send(`${code}\r`);
  await p.sees(ED.network(), 30000);
  p.send('0\r');
  await p.sees(ED.hub(), 30000);
  await tap(p, 'c');
  await p.sees(ED.commandConsole(), 30000);
  await typeLine(p, '/test2-8-3');
  await p.sees(ED.debugMode(3), 30000);
  await tap(p, 'x');
  await sleep(200);
  await typeLine(p, '/exit');
  await p.sees(ED.hub(), 30000);
}

// Rides until `running()` is false.
async function ride(p, running) {
  while (running()) {
    p.screen.clear();
    await tap(p, '2');
    await p.sees(ED.level8InMenu(), 30000);
    await tap(p, '4');
    await p.sees(ED.level8Story(), 30000);
    press(p, 122, 5); // Ctrl+Z held skips the story
    await p.sees(ED.mileage(), 30000);
    release(p, 122, 5);
    await sleep(100);
    let held = false;
    p.onFrame = () => {
      const row = pipeRow(p);
      if (row === null) return;
      if (row >= 8 && !held) press(p, 119);
      else if (row < 8 && held) release(p, 119);
      if (row >= 8 !== held) held = !held;
    };
    await tap(p, 'x');
    await until('the end of the ride', () => ED.level8Over().test(p.screen.text()), 60000, 50);
    p.onFrame = null;
    if (held) release(p, 119);
    await sleep(300);
    await tap(p, 'x');
    await p.sees(ED.hub(), 30000);
  }
}

async function main() {
  const server = await startServer(
    [
      '--max-watchers',
      String(WATCHERS),
      '--max-watchers-per-game',
      String(WATCHERS),
      '--max-watchers-per-address',
      String(WATCHERS),
      '--max-per-address',
      String(WATCHERS + 64),
      '--max-connections',
      String(WATCHERS + 64),
    ],
    { game: GAME },
  );
  const children = [];
  try {
    const p = kittyPlayer(server);
    await ready(p);
    p.ws.send(JSON.stringify({ type: 'watch', on: true }));
    const id = (await until('the watch id', () => p.control.find((m) => m.type === 'watchers' && m.id), 10000)).id;
    let running = true;
    const riding = ride(p, () => running);
    await sleep(2000);
    const alone = kb(server.child.pid);
    const share = (i) => Math.floor(WATCHERS / DRIVERS) + (i < WATCHERS % DRIVERS ? 1 : 0);
    for (let i = 0; i < DRIVERS; ++i) {
      const child = fork(new URL(import.meta.url).pathname, ['--driver'], {
        stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
      });
      const said = [];
      child.on('message', (m) => said.push(m));
      child.send({ url: server.url, origin: server.origin, id, count: share(i) });
      children.push({ child, said });
    }
    await until('every spectator watching', () => children.every((c) => c.said.some((m) => m.ready)), 300000, 100);
    console.log(`1 player riding level 8 (${ED.lang}) and ${WATCHERS} spectators, over ${SECS} s:`);
    const before = cpuTicks(server.child.pid);
    const t0 = performance.now();
    p.recording = true;
    const framesAt = p.frames;
    for (const { child } of children) child.send('go');
    let peak = 0;
    while (performance.now() - t0 < SECS * 1000) {
      await sleep(1000);
      peak = Math.max(peak, kb(server.child.pid));
    }
    for (const { child } of children) child.send('stop');
    p.recording = false;
    const frames = p.frames - framesAt;
    const wall = (performance.now() - t0) / 1000;
    const used = cpuTicks(server.child.pid) - before;
    await until('the samples', () => children.every((c) => c.said.some((m) => m.got)), 60000, 100);
    // The player's arrivals of each message, by hash, in order.
    const at = new Map();
    for (const [h, t] of p.got) {
      if (!at.has(h)) at.set(h, []);
      at.get(h).push(t);
    }
    // A spectator's message is the player's one with its bytes nearest in
    // time (the same bytes come again on each ride's menus and story); a
    // spectator may get a message a moment before the player's process
    // has read it, hence the signed figures.
    const delays = [];
    let unmatched = 0;
    for (const c of children) {
      for (const got of c.said.find((m) => m.got).got) {
        for (const [h, t] of got) {
          const times = at.get(h);
          if (!times) {
            unmatched += 1;
            continue;
          }
          delays.push(times.reduce((best, x) => (Math.abs(t - x) < Math.abs(best) ? t - x : best), Infinity));
        }
      }
    }
    const offAt = clock();
    p.ws.send(JSON.stringify({ type: 'watch', on: false }));
    await until('every spectator closed', () => children.every((c) => c.said.some((m) => m.closed)), 60000, 50);
    const closes = children.flatMap((c) => c.said.find((m) => m.closed).closed).map((t) => t - offAt);
    running = false;
    const stats = (xs) =>
      `min ${xs.reduce((a, b) => Math.min(a, b), Infinity).toFixed(1)} ms, median ${pct(xs, 50).toFixed(1)} ms, p99 ${pct(xs, 99).toFixed(1)} ms, max ${xs.reduce((a, b) => Math.max(a, b), 0).toFixed(1)} ms (${xs.length} samples)`;
    console.log(`  server: CPU ${((100 * used) / HZ / wall).toFixed(1)} % of a core`);
    console.log(
      `  server memory: ${mib(alone)} with the player alone, ${mib(peak)} peak with the spectators: ` +
        `${((peak - alone) / WATCHERS).toFixed(1)} KiB per spectator`,
    );
    console.log(
      `  the player got ${p.got.length} messages, ${frames} whole frames (${(frames / wall).toFixed(1)} a second: ` +
        'the rides, and the menus and story between them)',
    );
    console.log(`  each spectator behind the player: ${stats(delays)}; ${unmatched} messages unmatched`);
    console.log(`  watching off -> every spectator's socket closed: ${stats(closes)}`);
    console.log(`  refused or ended meanwhile: ${events(server, 'refused').length} refusals`);
    p.ws.terminate();
    await riding.catch(() => {});
  } finally {
    for (const { child } of children) child.kill();
    await server.stop();
  }
}

if (args.includes('--driver')) {
  await driver();
} else {
  if (!fs.existsSync(GAME)) {
    console.error(`no game binary at ${GAME} (./play --version builds one)`);
    process.exit(1);
  }
  await main();
}
