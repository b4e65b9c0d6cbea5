// One server in several processes (--workers N): every limit counts across
// the workers as in one process, a page coming back reaches its game's
// worker, a worker that dies takes its games alone and its slots come back,
// the signals reach every worker, and the board and the lobby are one. The
// stand-in game (fixtures/probe.mjs) shows its size and ends on q.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import WebSocket from 'ws';

import { launch, lines, login, sees } from './browser.mjs';
import { alive, events, fixture, Player, startServer, until } from './helpers.mjs';
import { Screen } from './screen.mjs';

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

describe('one board and one lobby across the workers', () => {
  test("proved clears on every worker: one store, the primary's, each result once, its outcome told back", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-workers-results-'));
    const server = await startServer(
      [...four, '--results-db', `sqlite:${path.join(dir, 'r.sqlite')}`, '--recordings-dir', dir],
      { game: fixture('cleared.mjs') },
    );
    const pages = [];
    try {
      for (let i = 1; i <= WORKERS; ++i) {
        const p = new Player(server);
        pages.push(p);
        await p.sees('READY');
        p.ws.send(JSON.stringify({ type: 'name', name: `p${i}` }));
        p.send(String(i));
        await p.sees(`CLEARED ${i}`);
      }
      assert.equal(workersOf(events(server, 'start')).size, WORKERS);
      // The same clear told again by its game: the primary's store says it has it.
      pages[1].send('2');
      const dup = await until('the duplicate told back', () => events(server, 'result').find((e) => e.stored), 30000);
      assert.equal(dup.stored, 'duplicate');
      const proofs = await until('every proof', () => {
        const said = events(server, 'proof');
        return said.length === WORKERS + 1 && said;
      });
      assert.ok(
        proofs.every((e) => e.proved === 'yes'),
        JSON.stringify(proofs),
      );
      assert.equal(workersOf(proofs).size, WORKERS, 'each proved by its own worker');
      const board = await until('the board', async () => {
        const rows = JSON.parse((await get(server, '/results.json')).body);
        return rows.length === WORKERS && rows;
      });
      assert.deepEqual(
        board.map((r) => [r.name, r.ms]),
        [1, 2, 3, 4].map((i) => [`p${i}`, i * 1000]),
      );
      assert.equal((await get(server, '/results')).status, 200);
      assert.match((await get(server, '/healthz')).body, /^ok\nresults: ok\n$/);
      // One store, said by the primary alone; one line each in its log.
      assert.ok(events(server, 'results').every((e) => e.worker === undefined));
      const log = fs.readFileSync(path.join(dir, 'results.log'), 'utf8').trim().split('\n');
      assert.equal(log.length, WORKERS);
      assert.ok(!fs.existsSync(path.join(dir, 'results.spool')), 'none left waiting');
      // The games over: the rows' recordings held by the primary, and copied.
      for (const p of pages) p.send('q');
      await until('the games over', () => events(server, 'end').length === WORKERS);
      for (const r of board) {
        await until(`${r.recording} served`, async () => (await get(server, r.recording)).status === 200);
      }
      const copies = path.join(dir, 'results-recordings');
      await until(
        'the copies of the rows',
        () => fs.existsSync(copies) && fs.readdirSync(copies).filter((n) => n.endsWith('.rec')).length === WORKERS,
        20000,
      );
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  // A watchable game of the stand-in (fixtures/watched.mjs) and its watch id.
  const watched = fixture('watched.mjs');
  async function watchable(server) {
    const p = new Player(server, { cols: 70, rows: 20 });
    await p.sees('SECRET-CODE');
    p.ws.send(JSON.stringify({ type: 'watch', on: true }));
    p.send('l');
    await p.sees('HUB');
    p.watchId = (await until('the watch id', () => p.control.find((m) => m.type === 'watchers' && m.id))).id;
    return p;
  }
  // A spectator on /watch/ID: what it was told first, and its screen.
  function spectator(server, id, localAddress) {
    const s = { screen: new Screen(80, 30), control: [], closed: null };
    s.ws = new WebSocket(`${server.url.replace('http:', 'ws:')}watch/${id}`, { origin: server.origin, localAddress });
    s.ws.on('error', () => {});
    s.ws.on('message', (data, isBinary) => {
      if (isBinary) return s.screen.feed(data);
      const msg = JSON.parse(data.toString());
      if (msg.type === 'watching') s.screen.resize(msg.cols, msg.rows);
      s.control.push(msg);
    });
    s.ws.on('close', (code) => {
      s.closed = code;
    });
    s.outcome = async () => {
      const m = await until('watching or refused', () => s.control[0]);
      return m.type === 'watching' ? 'ok' : m.text;
    };
    return s;
  }

  test("the lobby lists every worker's games; /watch/ID, page and socket, reaches its game's worker; an unknown id is answered as one process answers it", async () => {
    const server = await startServer([...four, '--max-games-per-address', '8', '--metrics', '127.0.0.1:0'], {
      game: watched,
    });
    const pages = [];
    try {
      for (let i = 0; i < 2; ++i) pages.push(await watchable(server));
      // Two more, never watchable, on the other workers.
      for (let i = 0; i < 2; ++i) {
        const p = new Player(server, { cols: 70, rows: 20 });
        pages.push(p);
        await p.sees('SECRET-CODE');
      }
      const starts = events(server, 'start');
      assert.equal(workersOf(starts).size, WORKERS);
      const [a, b] = pages;
      a.send('a');
      b.send('b');
      await Promise.all([a.sees('GOT "a"'), b.sees('GOT "b"')]);
      const listed = await until('both in the lobby', async () => {
        const games = JSON.parse((await get(server, '/watch.json')).body);
        return games.length === 2 && games;
      });
      assert.deepEqual(listed.map((g) => g.id).sort(), [a.watchId, b.watchId].sort());
      const url = /metrics on (\S+)/.exec(server.lines.join('\n'))[1];
      assert.equal(metric(await (await fetch(url)).text(), 'mzq_games_watchable'), 2);
      for (const [p, key, other] of [
        [a, 'a', 'b'],
        [b, 'b', 'a'],
      ]) {
        assert.equal((await get(server, `/watch/${p.watchId}`)).status, 200);
        const s = spectator(server, p.watchId);
        assert.equal(await s.outcome(), 'ok');
        await until(`its game's screen (${key})`, () => s.screen.text().includes(`GOT "${key}"`));
        assert.ok(!s.screen.text().includes(`GOT "${other}"`));
        s.ws.close();
      }
      await until('the lobby counts none', async () =>
        JSON.parse((await get(server, '/watch.json')).body).every((g) => g.watchers === 0),
      );
      // No such game, and a game on another worker never allowed: one answer.
      const answers = [];
      for (const id of [crypto.randomBytes(12).toString('base64url'), starts[2].watch, starts[3].watch]) {
        const page = await get(server, `/watch/${id}`);
        const s = spectator(server, id);
        const said = await s.outcome();
        await until('its close', () => s.closed !== null);
        answers.push({ status: page.status, page: page.body, said, code: s.closed });
      }
      assert.equal(answers[0].status, 404);
      assert.match(answers[0].said, /没有这一局可以观看/);
      for (const other of answers.slice(1)) assert.deepEqual(other, answers[0]);
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test('the spectators per address and in all count across the workers, and a reload changes them', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-conf-'));
    const conf = path.join(dir, 'web.conf');
    fs.writeFileSync(conf, 'max-watchers = 3\nmax-watchers-per-address = 2\n');
    const server = await startServer([...four, '--config', conf], { game: watched });
    const pages = [];
    try {
      for (let i = 0; i < 2; ++i) pages.push(await watchable(server));
      assert.equal(workersOf(events(server, 'start')).size, 2);
      const ids = pages.map((p) => p.watchId);
      const perAddress = '同一地址同时观看的人数已达上限(%s人)。';
      const full = '服务器的观看人数已达上限(%s人),请稍后再试。';
      // In order: [game, address, outcome]; `leave` closes an earlier one.
      const rows = [
        [0, '127.0.0.1', 'ok'],
        [1, '127.0.0.1', 'ok'],
        [0, '127.0.0.1', perAddress],
        [1, '127.0.0.1', perAddress],
        [1, '127.0.0.2', 'ok'],
        [0, '127.0.0.3', full],
        { leave: 0 },
        [1, '127.0.0.1', 'ok'],
      ];
      const open = [];
      for (const row of rows) {
        if (!Array.isArray(row)) {
          open[row.leave].ws.close();
          await until('its place back', async () =>
            JSON.parse((await get(server, '/watch.json')).body).every((g) => g.watchers === (g.id === ids[0] ? 0 : 2)),
          );
          open.push(null);
          continue;
        }
        const [game, addr, expected] = row;
        const s = spectator(server, ids[game], addr);
        open.push(s);
        assert.equal(await s.outcome(), expected, JSON.stringify(row));
      }
      assert.deepEqual(
        events(server, 'refused').map((e) => e.reason),
        ['watch-address', 'watch-address', 'watch-full'],
      );
      // Raised by a reload: the address's third, the fourth in all.
      fs.writeFileSync(conf, 'max-watchers = 4\nmax-watchers-per-address = 3\n');
      server.child.kill('SIGHUP');
      await until('every worker reloaded', () => workersOf(events(server, 'reload')).size === WORKERS + 1);
      const more = spectator(server, ids[0], '127.0.0.1');
      open.push(more);
      assert.equal(await more.outcome(), 'ok');
      for (const s of open) s?.ws.close();
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
