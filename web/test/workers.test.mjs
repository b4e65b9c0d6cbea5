// One server in several processes (--workers N): every limit counts across
// the workers as in one process, a page coming back reaches its game's
// worker, a worker that dies takes its games alone and its slots come back,
// and the signals reach every worker. The stand-in game (fixtures/probe.mjs)
// shows its size and ends on q.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { WebSocket } from 'ws';

import { launch, lines, login, sees } from './browser.mjs';
import { alive, events, fixture, Player, startServer, until } from './helpers.mjs';

const probe = fixture('probe.mjs');
const WORKERS = 4;
const four = ['--workers', String(WORKERS)];

function get(server, target, headers = {}) {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, path: target, headers }, (res) => {
      let body = '';
      res.on('data', (d) => {
        body += d;
      });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

// A page's game, or its refusal's reason (the server's log says which).
async function play(server, options = {}) {
  const p = new Player(server, options);
  const got = await until('a game or a refusal', () =>
    p.screen.text().includes('SIZE') ? 'game' : p.control.find((m) => m.type === 'refused') && 'refused',
  );
  return { p, got };
}
const workersOf = (list) => new Set(list.map((e) => e.worker));
const ready = (server) => events(server, 'worker').filter((e) => e.state === 'ready');
const metric = (text, name) => Number(new RegExp(`^${name.replace(/[{}"]/g, '\\$&')} (\\S+)$`, 'm').exec(text)?.[1]);

describe('limits across the workers', () => {
  // Each row: the options, the pages that fill the limit, then the next
  // pages, one for each worker: each is refused for `reason`.
  const rows = [
    { what: 'games per address', args: ['--max-games-per-address', '4'], reason: 'address', from: () => '127.0.0.1' },
    { what: 'games in all', args: ['--max-sessions', '4'], reason: 'full', from: (i) => `127.0.0.${i + 1}` },
    {
      what: 'open connections in all',
      args: ['--max-connections', '4', '--max-per-address', '64'],
      reason: 'connections',
      from: (i) => `127.0.0.${i + 1}`,
    },
  ];
  for (const { what, args, reason, from } of rows) {
    test(`${what}: the fifth is refused whichever workers hold the first four, and whichever would take it`, async () => {
      const server = await startServer([...four, '--max-games-per-address', '16', ...args], { game: probe });
      const pages = [];
      try {
        for (let i = 0; i < 4; ++i) {
          const { p, got } = await play(server, { localAddress: from(i) });
          pages.push(p);
          assert.equal(got, 'game', `game ${i + 1}`);
        }
        assert.equal(workersOf(events(server, 'start')).size, WORKERS, 'the four games are on the four workers');
        for (let i = 4; i < 4 + WORKERS; ++i) {
          const { p, got } = await play(server, { localAddress: from(i) });
          assert.equal(got, 'refused', `page ${i + 1}`);
          await until('its close', () => p.closed !== null);
        }
        const refused = await until('the refusals in the log', () => {
          const r = events(server, 'refused');
          return r.length === WORKERS && r;
        });
        assert.deepEqual(
          refused.map((e) => e.reason),
          Array(WORKERS).fill(reason),
        );
        assert.equal(workersOf(refused).size, WORKERS, 'refused by each worker');
        assert.equal(events(server, 'start').length, 4);
      } finally {
        for (const p of pages) p.ws.terminate();
        await server.stop();
      }
    });
  }

  test('connections per address: counted at the primary, past the cap closed at once whichever workers hold the others', async () => {
    const server = await startServer([...four, '--max-per-address', '4'], { game: probe });
    const pages = [];
    try {
      for (let i = 0; i < 4; ++i) {
        const { p, got } = await play(server);
        pages.push(p);
        assert.equal(got, 'game');
      }
      assert.equal(workersOf(events(server, 'start')).size, WORKERS);
      const fifth = new Player(server);
      await assert.rejects(fifth.opened);
      assert.equal(events(server, 'start').length, 4);
      // Another address is let in.
      const { p, got } = await play(server, { localAddress: '127.0.0.2' });
      pages.push(p);
      assert.equal(got, 'game');
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test('starts per address: the burst counts across the workers', async () => {
    const server = await startServer([...four, '--max-starts-per-address', '4', '--max-games-per-address', '16'], {
      game: probe,
    });
    const pages = [];
    try {
      const began = Date.now();
      for (let i = 0; i < 12; ++i) {
        const { p, got } = await play(server);
        pages.push(p);
        if (got === 'game') p.ws.close(4002);
      }
      const secs = (Date.now() - began) / 1000;
      const started = events(server, 'start').length;
      assert.ok(started <= 4 + Math.floor(secs), `${started} games in ${secs} s`);
      assert.ok(workersOf(events(server, 'start')).size >= 2);
      const refused = events(server, 'refused');
      assert.ok(refused.length >= 12 - started - 1);
      assert.ok(refused.every((e) => e.reason === 'starts'));
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test("the recordings: one store for all the workers' games, as many kept as in one process", async () => {
    const server = await startServer([...four, '--keep-recordings', '2'], { game: probe });
    try {
      const ids = [];
      for (let i = 0; i < 3; ++i) {
        const { p, got } = await play(server);
        assert.equal(got, 'game');
        ids.push((await p.message('recording')).id);
        p.send('q');
        await until('the end', () => p.closed !== null);
        await until('its recording kept', async () => (await get(server, `/recording/${ids[i]}.rec`)).status === 200);
      }
      assert.equal(workersOf(events(server, 'start')).size, 3);
      // The first, oldest, made room for the third.
      assert.deepEqual(
        await Promise.all(ids.map(async (id) => (await get(server, `/recording/${id}.rec`)).status)),
        [404, 200, 200],
      );
      const cast = await get(server, `/recording/${ids[2]}.cast`);
      assert.equal(cast.status, 200);
      assert.match(cast.body, /probe/);
    } finally {
      await server.stop();
    }
  });
});

describe('one server to the host', () => {
  test('one /metrics adds up the workers; one /healthz', async () => {
    const server = await startServer([...four, '--metrics', '127.0.0.1:0', '--max-games-per-address', '16'], {
      game: probe,
    });
    const pages = [];
    try {
      for (let i = 0; i < 6; ++i) {
        const { p, got } = await play(server);
        pages.push(p);
        assert.equal(got, 'game');
      }
      const url = /metrics on (\S+)/.exec(server.lines.join('\n'))[1];
      const text = await (await fetch(url)).text();
      assert.equal(metric(text, 'mzq_games{state="live"}'), 6);
      assert.equal(metric(text, 'mzq_game_starts_total'), 6);
      assert.equal(metric(text, 'mzq_connections'), 6);
      assert.equal((await get(server, '/healthz')).body, 'ok\n');
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test("the games the descriptors allow: the workers' added up, said once", async () => {
    const said = async (args) => {
      const server = await startServer([...args, '--max-sessions', '5000'], {
        game: probe,
        wrap: ['prlimit', '--nofile=1024'],
      });
      try {
        await until('the descriptors line', () => events(server, 'descriptors').length > 0);
        return events(server, 'descriptors');
      } finally {
        await server.stop();
      }
    };
    const [one] = await said([]);
    const all = await said(['--workers', '2']);
    assert.equal(all.length, 1);
    assert.ok(Math.abs(Number(all[0].games) - 2 * Number(one.games)) <= 4, `${all[0].games} against ${one.games}`);
  });

  test('a worker killed: its games end, their slots come back, the other games play on, and it is started again', async () => {
    const server = await startServer([...four, '--max-games-per-address', '4'], { game: probe });
    const pages = [];
    try {
      for (let i = 0; i < 4; ++i) {
        const { p, got } = await play(server);
        pages.push(p);
        assert.equal(got, 'game');
      }
      const starts = events(server, 'start');
      const victim = starts[0].worker;
      const pid = Number(ready(server).find((e) => e.worker === victim).pid);
      process.kill(pid, 'SIGKILL');
      await until('its page to lose its game', () => pages[0].closed !== null);
      await until('its game to end', () => !alive(Number(starts[0].pid)), 10000);
      await until('it to be started again', () => ready(server).filter((e) => e.worker === victim).length === 2);
      const exited = events(server, 'worker').find((e) => e.state === 'exited');
      assert.deepEqual([exited.worker, exited.status, exited.games], [victim, 'signal SIGKILL', '1']);
      // The address's fourth slot is free again.
      const { p, got } = await play(server);
      pages.push(p);
      assert.equal(got, 'game');
      // The others play on.
      for (const [i, other] of pages.slice(1, 4).entries()) {
        assert.equal(other.closed, null, `page ${i + 2}`);
        other.send('z');
        await other.sees('GOT "z"');
      }
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test('SIGHUP reloads every worker: the new limit counts across them', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-conf-'));
    const conf = path.join(dir, 'web.conf');
    fs.writeFileSync(conf, 'max-games-per-address = 2\n');
    const server = await startServer([...four, '--config', conf], { game: probe });
    const pages = [];
    try {
      fs.writeFileSync(conf, 'max-games-per-address = 3\n');
      server.child.kill('SIGHUP');
      await until('every worker reloaded', () => workersOf(events(server, 'reload')).size === WORKERS + 1);
      for (let i = 0; i < 3; ++i) {
        const { p, got } = await play(server);
        pages.push(p);
        assert.equal(got, 'game');
      }
      const { got } = await play(server);
      assert.equal(got, 'refused');
      assert.equal(await until('the refusal', () => events(server, 'refused')[0]?.reason), 'address');
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('SIGTERM drains every worker in one drain time: each page told, no new game, and all end once their pages leave', async () => {
    const server = await startServer([...four, '--drain', '60'], { game: probe });
    try {
      const pages = [];
      for (let i = 0; i < 4; ++i) {
        const { p, got } = await play(server);
        pages.push(p);
        assert.equal(got, 'game');
      }
      assert.equal(workersOf(events(server, 'start')).size, WORKERS);
      const began = Date.now();
      server.child.kill('SIGTERM');
      for (const p of pages) await p.message('restarting');
      assert.equal((await get(server, '/healthz')).status, 503);
      const late = new Player(server);
      assert.equal((await late.message('refused')).restarting, true);
      for (const p of pages) p.send('q');
      const code = await server.exited;
      assert.equal(code, 0);
      assert.ok(Date.now() - began < 30000, 'well within the drain time');
      assert.equal(events(server, 'end').length, 4);
      assert.deepEqual(server.sessionFolders(), []);
    } finally {
      await server.stop(); // a second SIGTERM, if it still runs: everything ends at once
    }
  });

  test('SIGTERM past its drain time: every worker ends the games it has left, and the server leaves nothing', async () => {
    const server = await startServer([...four, '--drain', '1'], { game: probe });
    try {
      for (let i = 0; i < 4; ++i) assert.equal((await play(server)).got, 'game');
      server.child.kill('SIGTERM');
      assert.equal(await server.exited, 0);
      const ends = events(server, 'end');
      assert.deepEqual(
        ends.map((e) => e.reason),
        Array(4).fill('shutdown'),
      );
      assert.equal(workersOf(ends).size, WORKERS);
      for (const e of events(server, 'start')) assert.equal(alive(Number(e.pid)), false);
      assert.deepEqual(server.sessionFolders(), []);
    } finally {
      await server.stop();
    }
  });
});

describe('a page coming back', () => {
  test("a reload of the page, again and again, lands on its game's worker: the same game, the same screen", async () => {
    const server = await startServer([...four, '--resume-grace', '60', '--max-games-per-address', '16']);
    const browser = await launch();
    try {
      // Games on the other workers, so that the page's is one of several.
      const others = [];
      for (let i = 0; i < WORKERS - 1; ++i) {
        const p = new Player(server);
        others.push(p);
        await p.freshCode(30000);
      }
      const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
      await page.goto(server.url);
      await login(page);
      const start = events(server, 'start').at(-1);
      for (let i = 1; i <= 3; ++i) {
        const before = (await lines(page)).join('\n');
        await page.reload();
        await until(`resume ${i}`, () => events(server, 'resume').length === i, 20000);
        await sees(page, '冷知识');
        await until(`the screen as it was after reload ${i}`, async () => (await lines(page)).join('\n') === before);
      }
      assert.deepEqual(
        events(server, 'resume').map((e) => [e.session, e.worker]),
        Array(3).fill([start.session, start.worker]),
      );
      assert.equal(events(server, 'gone').length, 0);
      assert.equal(events(server, 'start').length, WORKERS);
      for (const p of others) p.ws.terminate();
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});

describe('the ssh door', () => {
  // mzq-ssh's side of the door: a WebSocket on its Unix socket.
  const open = (door, query) => {
    const ws = new WebSocket(`ws://door/door?${query}`, { createConnection: () => net.connect(door) });
    const got = { control: [], text: '' };
    ws.on('error', () => {});
    ws.on('message', (data, isBinary) => {
      if (isBinary) got.text += data.toString('utf8');
      else got.control.push(JSON.parse(data.toString()));
    });
    return { ws, got };
  };

  test("its games are the first worker's, and a code takes its game back there", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-workers-door-'));
    const door = path.join(dir, 'door');
    const server = await startServer([...four, '--door', door, '--resume-grace', '60'], { game: probe });
    try {
      await until('the door open', () => events(server, 'door').length > 0 || fs.existsSync(door));
      // Pages' games meanwhile, on the other workers.
      const pages = [];
      for (let i = 0; i < WORKERS; ++i) pages.push((await play(server)).p);
      const first = open(door, 'cols=70&rows=25&addr=192.0.2.7');
      await until('its game', () => first.got.text.includes('SIZE'));
      const code = first.got.control.find((m) => m.type === 'door')?.code;
      assert.ok(code, 'a resume code');
      first.ws.terminate();
      await until('the game away', () => events(server, 'away').some((e) => e.addr === '192.0.2.7'));
      for (let i = 0; i < 2; ++i) {
        const back = open(door, `resume=${code}&addr=192.0.2.7`);
        await until(`taken back ${i + 1}`, () => back.got.control.some((m) => m.type === 'resumed'));
        back.ws.terminate();
        await until('away again', () => events(server, 'away').filter((e) => e.addr === '192.0.2.7').length > i + 1);
      }
      const door1 = events(server, 'start').filter((e) => e.door === 'ssh');
      assert.deepEqual(
        door1.map((e) => e.worker),
        ['1'],
      );
      assert.deepEqual(
        events(server, 'resume').map((e) => e.worker),
        ['1', '1'],
      );
      for (const p of pages) p.ws.terminate();
    } finally {
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
