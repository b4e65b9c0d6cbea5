// The web server's figures: for N concurrent games idle at the hub, the
// server's memory, each game's memory and the CPU they take while idle; and
// in level 8, the time from a key event sent on the WebSocket to the bytes
// of the frame that shows it. With --busy N: N games at once, half of them
// riding level 8 and half typing at the command console, driven by driver
// processes; the server's CPU and memory, the period of level 8's frames as
// the pages get them, and a typed key to its echo. With --flood F beside
// --busy N: F more games, each sent keys at the hub as fast as the server
// allows a page (a letter is a line or two of the game's recording), to see
// what they cost the server and the N playing beside them. With --workers W
// beside --busy: the server started with --workers W, each of its
// processes' CPU told, and the memory of them all with the games'.
//
//   node bench/web_load.mjs [--games 50,200] [--game build/mzq] [--samples 100]
//   node bench/web_load.mjs --busy 500 [--secs 30] [--drivers 10] [--workers 4]
//   node bench/web_load.mjs --busy 100 --flood 16 [--secs 30]
//
// --lang zh-CN|zh-TW|en: the games in that edition, its own texts awaited.
// Loopback only; every count and wait is bounded.
import { fork } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { events, Player, repoRoot, sleep, startServer, until } from '../web/test/helpers.mjs';
import { editionOf } from './editions.mjs';
import { HZ, cpuTicks, kb, mib, most, pct } from './measure.mjs';
import { press, release, tap, typeLine } from './keys.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const COUNTS = opt('--games', '50,200').split(',').map(Number);
const GAME = path.resolve(opt('--game', path.join(repoRoot, 'build', 'mzq')));
const SAMPLES = Number(opt('--samples', '100'));
const ED = editionOf(args);
const PIPE_TOP = 2; // level 8: the stage message and the mileage above the pipe
const IDLE_SECS = 10;

// A page's player in the bench's edition.
const player = (server) => new Player(server, { query: `cols=80&rows=30&lang=${ED.lang}` });

// A fresh code, no network: the hub.
async function login(p, timeoutMs) {
  let code = null;
  await until('the fresh code on the screen', () => (code = ED.freshCode().exec(p.screen.text())?.[1]), timeoutMs);
  p.send(`${code}\r`);
  await p.sees(ED.network(), timeoutMs);
  p.send('0\r');
  await p.sees(ED.hub(), timeoutMs);
}

// Answers the kitty keyboard queries as xterm.js does, with the flags in
// force (none before the game pushes its own), so the game holds keys as it
// does in the page.
function kittyPlayer(server) {
  const p = player(server);
  let flags = 0;
  p.onBytes = (data) => {
    for (const [, kind, n] of data.toString('latin1').matchAll(/\x1b\[([?>=<])(\d*)[;\d]*u/g)) {
      if (kind === '>' || kind === '=') flags = Number(n);
      else if (kind === '<') flags = 0;
      else p.ws.send(Buffer.from(`\x1b[?${flags}u\x1b[?1;2c`));
    }
  };
  return p;
}

async function idleFigures(n) {
  const server = await startServer(
    [
      '--max-sessions',
      String(n + 1),
      '--max-games-per-address',
      String(n + 1),
      '--max-per-address',
      String(2 * n + 16),
    ],
    {
      game: GAME,
    },
  );
  const players = [];
  try {
    for (let i = 0; i < n; i += 25) {
      const batch = Array.from({ length: Math.min(25, n - i) }, () => player(server));
      players.push(...batch);
      await Promise.all(batch.map((p) => login(p, 60000)));
    }
    await sleep(2000);
    const pids = events(server, 'start').map((e) => Number(e.pid));
    const all = [server.child.pid, ...pids];
    const before = all.map(cpuTicks);
    await sleep(IDLE_SECS * 1000);
    const used = all.map((pid, i) => cpuTicks(pid) - before[i]);
    const rss = pids.map((pid) => kb(pid, 'status', 'VmRSS'));
    const pss = pids.map((pid) => kb(pid, 'smaps_rollup', 'Pss'));
    const serverRss = kb(server.child.pid, 'status', 'VmRSS');
    const gameCpu = used.slice(1).reduce((a, b) => a + b, 0);
    console.log(`${n} idle games at the hub (${IDLE_SECS} s), ${ED.lang}:`);
    console.log(
      `  server: ${mib(serverRss)} resident, ${mib(serverRss / n)} per game; CPU ${((100 * used[0]) / HZ / IDLE_SECS).toFixed(2)} % of a core`,
    );
    console.log(
      `  each game: resident ${mib(rss.reduce((a, b) => a + b, 0) / n)} mean, ${mib(most(rss))} max; ` +
        `proportional ${mib(pss.reduce((a, b) => a + b, 0) / n)} mean`,
    );
    console.log(`  all games: CPU ${((100 * gameCpu) / HZ / IDLE_SECS).toFixed(2)} % of a core together`);
    const { level8, echo } = await latencies(server);
    const line = (what, xs) =>
      console.log(
        `  ${what}, ${xs.length} samples: median ${pct(xs, 50).toFixed(1)} ms, ` +
          `p99 ${pct(xs, 99).toFixed(1)} ms, max ${most(xs).toFixed(1)} ms`,
      );
    line('a key at the command console -> its echo back on the socket', echo);
    line('level 8: W pressed -> the frame in which the player rises', level8);
  } finally {
    for (const p of players) p.ws.terminate();
    await server.stop();
  }
}

// The player's row in level 8's pipe, null when no pipe shows it.
const pipeRow = (p) => {
  const rows = p.screen
    .text()
    .split('\n')
    .slice(PIPE_TOP, PIPE_TOP + 15);
  const row = rows.findIndex((line) => line.includes(ED.glyph('我')));
  return row >= 0 ? row : null;
};

// A key at the command console's prompt, timed from its press to the frame
// that echoes it; null when none comes in `timeoutMs`.
async function echoTime(p, code, timeoutMs) {
  const shown = new Promise((resolve) => {
    p.onFrame = () => resolve(performance.now());
  });
  const sent = performance.now();
  press(p, code);
  const at = await Promise.race([shown, sleep(timeoutMs).then(() => null)]);
  release(p, code);
  p.onFrame = null;
  return at === null ? null : at - sent;
}

// At the command console's prompt: level 8's debug mode 3 (the last 50
// columns of the pipe), then back to the hub.
async function debugMode3(p, timeoutMs = 10000) {
  await typeLine(p, '/test2-8-3');
  await p.sees(ED.debugMode(3), timeoutMs);
  await tap(p, 'x');
  await sleep(200);
  await typeLine(p, '/exit');
  await p.sees(ED.hub(), timeoutMs);
}

// From the hub into level 8, its story skipped: the next key starts the ride.
async function enterLevel8(p, timeoutMs = 10000) {
  p.screen.clear();
  await tap(p, '2');
  await p.sees(ED.level8InMenu(), timeoutMs);
  await tap(p, '4');
  await p.sees(ED.level8Story(), timeoutMs);
  press(p, 122, 5); // Ctrl+Z held skips the story
  await p.sees(ED.mileage(), timeoutMs);
  release(p, 122, 5);
  await sleep(100);
}

// The round trip of a typed letter at the command console; then rides level 8
// again and again (debug mode 3), pressing W whenever the player has sunk to
// row 8, and times each press to the frame in which the player rises. The
// game sleeps, samples W and draws at once: 0 to 50 ms of that is the wait
// for the next sample.
async function latencies(server) {
  const p = kittyPlayer(server);
  const out = [];
  const echo = [];
  try {
    await login(p, 30000);
    await tap(p, 'c');
    await p.sees(ED.commandConsole());
    // The round trip alone: a letter typed at the prompt, to its echo.
    for (let i = 0; i < SAMPLES; ++i) {
      const t = await echoTime(p, 97, 2000);
      if (t !== null) echo.push(t);
      await sleep(Math.random() * 20);
      await echoTime(p, 127, 2000); // Backspace: the prompt as it was
      await sleep(Math.random() * 20);
    }
    await debugMode3(p);
    const deadline = Date.now() + 150000;
    while (out.length < SAMPLES && Date.now() < deadline) {
      await enterLevel8(p);
      await tap(p, 'x');
      for (;;) {
        const row = await until(
          'the player sinking',
          () => {
            const r = pipeRow(p);
            return r === null || r >= 8 ? { r } : null;
          },
          5000,
          1,
        ).then((v) => v.r);
        if (row === null) break; // the run is over
        let sent = 0;
        let seen = null;
        let last = row;
        const watch = new Promise((resolve) => {
          p.onFrame = () => {
            const r = pipeRow(p);
            if (r === null) resolve(null);
            else if (r < last) resolve(performance.now());
            else last = r;
          };
        });
        await sleep(Math.random() * 50); // any phase of the tick
        sent = performance.now();
        press(p, 119);
        seen = await Promise.race([watch, sleep(2000).then(() => null)]);
        release(p, 119);
        p.onFrame = null;
        if (seen === null) break;
        out.push(seen - sent);
      }
      await until('the end screen', () => ED.level8Over().test(p.screen.text()), 10000);
      await sleep(300);
      await tap(p, 'x');
      await p.sees(ED.hub());
    }
  } finally {
    p.ws.terminate();
  }
  return { level8: out, echo };
}

// A driver's riders: from the hub into level 8 (debug mode 3: the last 50
// columns of the pipe), again and again, holding W while the player is
// below row 8 so that most rides last; every frame's arrival is timed.
async function ride(p, running, periods) {
  await tap(p, 'c');
  await p.sees(ED.commandConsole(), 30000);
  await debugMode3(p, 30000);
  p.ready = true;
  while (running()) {
    await enterLevel8(p, 30000);
    let last = null;
    let held = false;
    p.onFrame = () => {
      const now = performance.now();
      const row = pipeRow(p);
      if (row === null) return;
      if (last !== null && p.timing) periods.push(now - last);
      last = now;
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

// A driver's typists: a letter and its Backspace at the command console,
// a few a second, each timed from the send to the frame that echoes it.
async function type(p, running, echoes) {
  await tap(p, 'c');
  await p.sees(ED.commandConsole(), 30000);
  p.ready = true;
  while (running()) {
    const t = await echoTime(p, 97, 5000);
    if (t !== null && p.timing) echoes.push(t);
    await sleep(150 + Math.random() * 250);
    await echoTime(p, 127, 5000);
    await sleep(150 + Math.random() * 250);
  }
}

// In a driver process: told {wsUrl, origin, riders, typists} by the parent,
// it logs them in, says 'ready', takes samples between 'go' and 'stop',
// and sends them back.
async function driver() {
  const job = await new Promise((r) => process.once('message', r));
  const server = { wsUrl: job.wsUrl, origin: job.origin };
  const periods = [];
  const echoes = [];
  let running = true;
  const players = [];
  const loops = [];
  for (let i = 0; i < job.riders + job.typists; i += 25) {
    const batch = Array.from({ length: Math.min(25, job.riders + job.typists - i) }, () => kittyPlayer(server));
    await Promise.all(batch.map((p) => login(p, 120000)));
    players.push(...batch);
  }
  players.forEach((p, i) => {
    const loop = i < job.riders ? ride(p, () => running, periods) : type(p, () => running, echoes);
    loops.push(loop.catch((e) => process.send({ error: String(e?.message ?? e) })));
  });
  await until('every player in place', () => players.every((p) => p.ready), 180000, 100);
  process.send({ ready: true });
  await new Promise((r) => process.once('message', r)); // go
  for (const p of players) p.timing = true;
  const atGo = process.cpuUsage(); // the logins' CPU is not the window's
  await new Promise((r) => process.once('message', r)); // stop
  const cpu = process.cpuUsage(atGo);
  for (const p of players) p.timing = false;
  running = false;
  for (const p of players) p.ws.terminate();
  // Exits once the samples are written: a pipe holds 64 KiB, and the
  // samples of a few hundred games over half a minute are more.
  process.send({ periods, echoes, cpu }, () => process.exit(0));
}

// Pages at the hub sending letters at the input rate a page is allowed
// (16 KB/s, in 100 messages a second), until `running()` is false.
const FLOOD_EVERY_MS = 10;
const FLOOD_BYTES = 150;
async function flood(server, count, running) {
  const players = Array.from({ length: count }, () => player(server));
  await Promise.all(players.map((p) => login(p, 120000)));
  const letters = Buffer.alloc(FLOOD_BYTES, 'b');
  const timer = setInterval(() => {
    if (!running()) return;
    for (const p of players) if (p.ws.readyState === 1) p.ws.send(letters);
  }, FLOOD_EVERY_MS);
  return {
    players,
    stop() {
      clearInterval(timer);
      for (const p of players) p.ws.terminate();
    },
  };
}

async function busyFigures(n, secs, drivers, floods, workers) {
  const all = n + floods;
  const server = await startServer(
    [
      ...(workers > 1 ? ['--workers', String(workers)] : []),
      '--max-sessions',
      String(all),
      '--max-games-per-address',
      String(all),
      '--max-per-address',
      String(2 * all + 16),
      '--max-connections',
      String(2 * all + 16),
    ],
    {
      game: GAME,
    },
  );
  const children = [];
  try {
    const riders = Math.floor(n / 2);
    const share = (total, i) => Math.floor(total / drivers) + (i < total % drivers ? 1 : 0);
    const started = performance.now();
    for (let i = 0; i < drivers; ++i) {
      const child = fork(new URL(import.meta.url).pathname, ['--driver'], {
        stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
      });
      const said = [];
      child.on('message', (m) => {
        if (m.error) console.error(`  a player of driver ${i}: ${m.error}`);
        else said.push(m);
      });
      child.send({
        wsUrl: server.wsUrl,
        origin: server.origin,
        riders: share(riders, i),
        typists: share(n - riders, i),
      });
      children.push({ child, said });
    }
    await until('every game in place', () => children.every((c) => c.said.some((m) => m.ready)), 600000, 200);
    const pids = events(server, 'start').map((e) => Number(e.pid));
    console.log(
      `${n} games in place after ${((performance.now() - started) / 1000).toFixed(0)} s, ${ED.lang}: ${riders} riding level 8, ${n - riders} typing at the console`,
    );
    let flooding = false;
    const flooders = floods ? await flood(server, floods, () => flooding) : null;
    if (flooders) console.log(`  and ${floods} games at the hub sent input at the allowed rate`);
    flooding = true;
    for (const { child } of children) child.send('go');
    // The server's processes: the primary, then each worker, by the log.
    const serving = [server.child.pid, ...events(server, 'worker').map((e) => Number(e.pid))];
    const procs = [...serving, ...pids];
    const before = procs.map(cpuTicks);
    const t0 = performance.now();
    let peakRss = 0;
    const serverRss = () => serving.reduce((t, pid) => t + kb(pid, 'status', 'VmRSS'), 0);
    while (performance.now() - t0 < secs * 1000) {
      await sleep(1000);
      peakRss = Math.max(peakRss, serverRss());
    }
    const used = procs.map((pid, i) => cpuTicks(pid) - before[i]);
    const wall = (performance.now() - t0) / 1000;
    const rss = pids.map((pid) => kb(pid, 'status', 'VmRSS'));
    const pss = pids.map((pid) => kb(pid, 'smaps_rollup', 'Pss'));
    flooding = false;
    const floodEnds = events(server, 'end').filter((e) => e.reason === 'rate').length;
    const floodBytes = flooders?.players.reduce((t, p) => t + (p.bytes ?? 0), 0) ?? 0;
    flooders?.stop();
    for (const { child } of children) child.send('stop');
    await until('the samples', () => children.every((c) => c.said.some((m) => m.periods)), 60000, 100);
    const samples = children.map((c) => c.said.find((m) => m.periods));
    const periods = samples.flatMap((m) => m.periods);
    const echoes = samples.flatMap((m) => m.echoes);
    const driverCpu = samples.reduce((t, m) => t + m.cpu.user + m.cpu.system, 0) / 1e6;
    const gameCpu = used.slice(serving.length).reduce((a, b) => a + b, 0);
    const pcts = (xs) =>
      xs.length
        ? `median ${pct(xs, 50).toFixed(1)} ms, p99 ${pct(xs, 99).toFixed(1)} ms, max ${most(xs).toFixed(1)} ms (${xs.length} samples)`
        : 'no samples';
    console.log(`  over ${wall.toFixed(0)} s:`);
    const cpu = (ticks) => `${((100 * ticks) / HZ / wall).toFixed(1)} %`;
    const servingCpu = used.slice(0, serving.length).reduce((x, y) => x + y, 0);
    console.log(
      `  server: CPU ${cpu(servingCpu)} of a core; resident ${mib(serverRss())} (peak ${mib(peakRss)}), ${mib(peakRss / n)} per game`,
    );
    if (serving.length > 1) {
      const each = serving.slice(1).map((pid, i) => `${cpu(used[i + 1])} (${mib(kb(pid, 'status', 'VmRSS'))})`);
      console.log(
        `    the primary ${cpu(used[0])} (${mib(kb(serving[0], 'status', 'VmRSS'))}); each worker: ${each.join(', ')}`,
      );
    }
    const allPss = pss.reduce((a, b) => a + b, 0);
    console.log(
      `  games: CPU ${((100 * gameCpu) / HZ / wall).toFixed(1)} % of a core together; resident ${mib(rss.reduce((a, b) => a + b, 0) / n)} each on average, proportional ${mib(allPss / n)}`,
    );
    console.log(
      `  memory in all (the server's resident, the games' proportional): ${mib((serverRss() + allPss) / n)} a game`,
    );
    if (floods) {
      console.log(
        `  the floods: ${floodEnds} of ${floods} ended for their rate; ${mib(floodBytes / 1024)} of screen sent back to them`,
      );
    }
    console.log(`  level 8 frame period at the page: ${pcts(periods)}`);
    console.log(`  a key at the command console -> its echo: ${pcts(echoes)}`);
    console.log(
      `  (the ${drivers} driving processes took ${((100 * driverCpu) / wall).toFixed(0)} % of a core, all together, over the same ${wall.toFixed(0)} s)`,
    );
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
  if (args.includes('--busy')) {
    await busyFigures(
      Number(opt('--busy', '500')),
      Number(opt('--secs', '30')),
      Number(opt('--drivers', '10')),
      Number(opt('--flood', '0')),
      Number(opt('--workers', '1')),
    );
  } else {
    for (const n of COUNTS) await idleFigures(n);
  }
}
