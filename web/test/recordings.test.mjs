// The finished games' recordings: kept for their page alone, bounded in
// number, bytes and age, and their casts made by bounded replays. The
// stand-in game (fixtures/probe.mjs) records the keys it gets and replays
// as its keys tell it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { Game, sweepFolders } from '../lib/game.mjs';
import { OWN_STAMP, signalGroup, startStamp } from '../lib/processes.mjs';
import { Recordings, newRecordingId } from '../lib/recordings.mjs';
import { alive, events, fixture, gameBinary, Player, repoRoot, sleep, startServer, until } from './helpers.mjs';

const probe = fixture('probe.mjs');

function get(server, target, headers = {}, method = 'GET') {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, path: target, method, headers }, (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () =>
        resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), headers: res.headers }),
      );
    });
    req.on('error', reject);
    req.end();
  });
}

const storeFolders = (server) => fs.readdirSync(server.tmp).filter((n) => n.startsWith('mzq-rec-'));
const storeFiles = (server) => storeFolders(server).flatMap((d) => fs.readdirSync(path.join(server.tmp, d)));

// The probe's ARGS line, whole: the store's path is wider than the screen.
function argsShown(p) {
  const lines = p.screen.text().split('\n');
  let at = lines.findIndex((l) => l.startsWith('ARGS'));
  let shown = lines[at].trimEnd();
  while (lines[at].trimEnd().length === p.screen.cols) shown += lines[++at].trimEnd();
  return shown;
}
// Where a running game records itself: in the store, on its disk.
const liveFile = (server, id) => path.join(server.tmp, storeFolders(server)[0], `${id}.live`);

// A game played with `keys` to its end (q), and the id its page was told.
async function playGame(server, keys = '', options = {}) {
  const p = new Player(server, options);
  await p.sees('ARGS');
  const { id } = await p.message('recording');
  for (const k of keys) {
    p.send(k);
    await p.sees(`GOT "${k}"`);
  }
  p.send('q');
  await p.message('end');
  return id;
}

describe("a finished game's recording, through the server", () => {
  let server;
  before(async () => {
    server = await startServer([], { game: probe });
  });
  after(() => server.stop());

  test('the game records itself in the store; once it ends, its page fetches the recording and a cast of it', async () => {
    const p = new Player(server);
    await p.sees('ARGS');
    const { id } = await p.message('recording');
    assert.equal(argsShown(p), `ARGS --record ${liveFile(server, id)} --record-max 16777216`);
    assert.match(id, /^[0-9a-f]{32}$/);
    p.send('a');
    await p.sees('GOT "a"');
    assert.equal((await get(server, `/recording/${id}.rec`)).status, 404, 'not while the game runs');
    p.send('q');
    await p.message('end');

    const rec = await get(server, `/recording/${id}.rec`, { 'Sec-Fetch-Site': 'same-origin' });
    assert.equal(rec.status, 200);
    assert.equal(rec.body, 'probe recording\nkey "a"\nkey "q"\n');
    assert.match(rec.headers['content-disposition'], /^attachment; filename="mzq-[0-9a-f]{8}\.rec"$/);
    assert.equal(rec.headers['cache-control'], 'no-store');
    assert.deepEqual(server.sessionFolders(), [], "the game's folder goes all the same");

    const cast = await get(server, `/recording/${id}.cast`, { Origin: server.origin });
    assert.equal(cast.status, 200);
    assert.equal(cast.headers['content-type'], 'application/x-asciicast');
    const [header, first, second] = cast.body
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    assert.equal(header.version, 2);
    // The replay runs in the store's folder, with the notices, and leaves no note for a page.
    assert.match(first[2], /^PID \d+ HOME=true BROWSER= NOTICES notice1\.mzq,notice2\.mzq$/);
    assert.equal(second[2], rec.body);
    const again = await get(server, `/recording/${id}.cast`);
    assert.equal(again.body, cast.body, "made once: the same replay's output");
    assert.deepEqual(storeFiles(server).sort(), [`${id}.cast`, `${id}.rec`, 'strings'].sort());
  });

  test("the game's recording, written as it plays, wakes none of the server's reading of its notes", async () => {
    const game = await Game.start({ binary: probe, notices: fixture('.'), cols: 80, rows: 30, keep: () => true });
    const read = [];
    const readNotes = game.readNotes.bind(game);
    game.readNotes = (name) => {
      read.push(name);
      readNotes(name);
    };
    let screen = '';
    game.on('data', (d) => {
      screen += d;
    });
    try {
      for (const k of 'abcdefgh') {
        game.write(k);
        await until(`the game to get ${k}`, () => screen.includes(`GOT "${k}"`));
      }
      game.write('s');
      await until('the save code noted', () => game.lastCode === 'ab1C9');
      assert.ok(read.length > 0, 'the notes are read');
      assert.deepEqual(
        read.filter((name) => !['userdata.txt', 'userdata.txt.tmp'].includes(name)),
        [],
      );
    } finally {
      game.stop();
      await new Promise((r) => game.once('exit', r));
    }
  });

  test('anything but the page with the id gets nothing', async () => {
    const id = await playGame(server, 'z');
    const host = new URL(server.url).host;
    for (const [target, headers, status, method] of [
      [`/recording/${newRecordingId()}.rec`, {}, 404],
      [`/recording/${newRecordingId()}.cast`, {}, 404],
      [`/recording/${id.toUpperCase()}.rec`, {}, 404],
      [`/recording/${id.slice(1)}.rec`, {}, 404],
      [`/recording/..%2f${id}.rec`, {}, 404],
      [`/recording/${id}.txt`, {}, 404],
      [`/recording/${id}.rec/`, {}, 404],
      [`/recording/${id}.rec`, { 'Sec-Fetch-Site': 'cross-site' }, 403],
      [`/recording/${id}.rec`, { 'Sec-Fetch-Site': 'same-site' }, 403],
      [`/recording/${id}.rec`, { 'Sec-Fetch-Site': 'none' }, 403], // typed or pasted: not the page
      [`/recording/${id}.cast`, { Origin: 'http://evil.example' }, 403],
      [`/recording/${id}.rec`, { Origin: 'null' }, 403],
      [`/recording/${id}.rec`, { Host: `evil.example:${new URL(server.url).port}` }, 421],
      [`/recording/${id}.rec`, {}, 405, 'POST'],
      [`/recording/${id}.rec`, { Host: host, 'Sec-Fetch-Site': 'same-origin' }, 200],
    ]) {
      const res = await get(server, target, headers, method);
      assert.equal(res.status, status, `${method ?? 'GET'} ${target} ${JSON.stringify(headers)}`);
      if (status !== 200) assert.doesNotMatch(res.body, /probe|key "/, target);
    }
    assert.ok(events(server, 'refused').some((e) => e.reason === 'recording-origin'));
  });
});

describe('how many are kept, and how long', () => {
  test('past --keep-recordings the oldest goes; past --recording-ttl each goes, its files with it', async () => {
    const server = await startServer(['--keep-recordings', '2', '--recording-ttl', '3'], { game: probe });
    try {
      const ids = [];
      for (const k of 'abc') ids.push(await playGame(server, k));
      const status = async (id) => (await get(server, `/recording/${id}.rec`)).status;
      assert.deepEqual(await Promise.all(ids.map(status)), [404, 200, 200]);
      assert.deepEqual(storeFiles(server).sort(), [`${ids[1]}.rec`, `${ids[2]}.rec`, 'strings'].sort());
      // Gone on their own, asked for or not.
      await until('the files to go', () => storeFiles(server).length === 1, 8000, 100);
      assert.deepEqual(await Promise.all(ids.map(status)), [404, 404, 404]);
    } finally {
      await server.stop({ keep: true });
    }
    assert.deepEqual(storeFolders(server), [], 'the server takes its folder with it');
    fs.rmSync(server.tmp, { recursive: true, force: true });
  });

  test('--keep-recordings 0: no game is recorded, no page told of one', async () => {
    const server = await startServer(['--keep-recordings', '0'], { game: probe });
    try {
      const p = new Player(server);
      await p.sees('ARGS');
      assert.match(p.screen.text(), /^ARGS\s*$/m);
      p.send('q');
      await p.message('end');
      assert.equal(
        p.control.find((m) => m.type === 'recording'),
        undefined,
      );
      assert.deepEqual(storeFolders(server), []);
    } finally {
      await server.stop();
    }
  });
});

describe("a running game's recording", () => {
  test('is capped by --max-recording; one the game cut at its cap is offered as cut off', async () => {
    const server = await startServer(['--max-recording', '3'], { game: probe });
    try {
      const p = new Player(server);
      await p.sees('ARGS');
      const { id } = await p.message('recording');
      assert.equal(argsShown(p), `ARGS --record ${liveFile(server, id)} --record-max 3145728`);
      for (const k of 'aCb') {
        p.send(k);
        await p.sees(`GOT "${k}"`);
      }
      p.send('q');
      assert.equal((await p.message('end')).cut, true);
      const rec = await get(server, `/recording/${id}.rec`, { 'Sec-Fetch-Site': 'same-origin' });
      assert.equal(rec.body, 'probe recording\nkey "a"\nkey "C"\n120 cut\n');
      assert.match(rec.headers['content-disposition'], /filename="mzq-[0-9a-f]{8}-cut\.rec"$/);
      // A whole one is no cut one.
      const whole = new Player(server);
      await whole.sees('ARGS');
      whole.send('q');
      assert.equal((await whole.message('end')).cut, undefined);
    } finally {
      await server.stop();
    }
  });
});

describe('the store and its replays', () => {
  let dir;
  let store;
  let now;
  const make = (limits) => {
    store = new Recordings({
      binary: probe,
      notices: path.join(dir, 'notices'),
      env: (folder) => ({ PATH: process.env.PATH, HOME: folder }),
      limits,
      dir,
      now: () => now,
    });
    return store;
  };
  // A finished game's recording: a file of `keys` in a game's folder.
  let n = 0;
  const recording = (keys = '', bytes = 0) => {
    const file = path.join(dir, `game-${++n}.rec`);
    fs.writeFileSync(file, `probe recording\n${[...keys].map((k) => `key "${k}"\n`).join('')}${'#'.repeat(bytes)}`);
    return file;
  };
  beforeEach(() => {
    store?.close();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-rec-test-'));
    fs.mkdirSync(path.join(dir, 'notices'));
    fs.writeFileSync(path.join(dir, 'notices', 'notice1.mzq'), 'n');
    now = 0;
  });
  after(() => store?.close());

  const keepOf = (addr, bytes = 0) => {
    const id = newRecordingId();
    const from = path.join(dir, `game-${++n}.rec`);
    fs.writeFileSync(from, '#'.repeat(bytes));
    const kept = store.keep(id, from, addr);
    if (kept) assert.ok(!fs.existsSync(from), 'moved, not copied');
    now += 10;
    return kept ? id : null;
  };

  test('each address keeps its share: its own oldest make room, one larger than its share is refused', () => {
    // A share is a quarter of the bytes, 300 here, and 3 recordings.
    const limits = { max: 6, perAddress: 3, maxBytes: 1200, ttlMs: 60000 };
    for (const [what, earlier, [addr, bytes], keeps, left] of [
      [
        'larger than a share, with six others kept',
        ['A', 'B', 'C', 'D', 'E', 'F'].map((a) => [a, 100]),
        ['G', 1190],
        false,
        [0, 1, 2, 3, 4, 5],
      ],
      [
        'the fourth of one address',
        [
          ['A', 10],
          ['B', 10],
          ['A', 10],
          ['A', 10],
        ],
        ['A', 10],
        true,
        [1, 2, 3],
      ],
      [
        'past its bytes',
        [
          ['A', 120],
          ['B', 10],
          ['A', 120],
        ],
        ['A', 120],
        true,
        [1, 2],
      ],
      [
        'a whole share',
        [
          ['A', 100],
          ['B', 100],
        ],
        ['A', 300],
        true,
        [1],
      ],
      [
        'a share and a byte',
        [
          ['A', 100],
          ['B', 100],
        ],
        ['C', 301],
        false,
        [0, 1],
      ],
      [
        'the store full: the oldest of all goes',
        ['A', 'B', 'C', 'D', 'E', 'F'].map((a) => [a, 10]),
        ['G', 10],
        true,
        [1, 2, 3, 4, 5],
      ],
      [
        "the store full by others' churn: the oldest of those holding the most goes, not one's only",
        [
          ['E', 10],
          ['A', 10],
          ['A', 10],
          ['A', 10],
          ['B', 10],
          ['B', 10],
        ],
        ['B', 10],
        true,
        [0, 2, 3, 4, 5],
      ],
      [
        'the store full, a newcomer: the oldest of those holding the most goes',
        [
          ['E', 10],
          ['A', 10],
          ['B', 10],
          ['A', 10],
          ['B', 10],
          ['C', 10],
        ],
        ['F', 10],
        true,
        [0, 2, 3, 4, 5],
      ],
      [
        'the bytes full: the oldest go until it fits',
        [
          ['A', 10],
          ['B', 290],
          ['C', 290],
          ['D', 290],
          ['E', 290],
        ],
        ['F', 250],
        true,
        [2, 3, 4],
      ],
      [
        'an IPv6 /64 is one address',
        [
          ['2001:db8::1', 10],
          ['2001:db8::2', 10],
          ['2001:db8::3', 10],
        ],
        ['2001:db8::4', 10],
        true,
        [1, 2],
      ],
    ]) {
      make(limits);
      const ids = earlier.map(([a, b]) => keepOf(a, b));
      assert.ok(ids.every(Boolean), what);
      const id = keepOf(addr, bytes);
      assert.equal(id !== null, keeps, what);
      assert.deepEqual(
        ids.map((k, i) => (store.has(k) ? i : null)).filter((i) => i !== null),
        left,
        what,
      );
      store.close();
    }
  });

  test("a cast counts in its address's share: one that would pass it is not kept, and pushes out no one", async () => {
    // A share of 300 bytes; the probe's cast of a recording is larger than it.
    const limits = { max: 8, perAddress: 3, maxBytes: 1200, ttlMs: 60000 };
    make(limits);
    const keepAs = (addr, bytes) => {
      const id = newRecordingId();
      assert.ok(store.keep(id, recording('', bytes), addr));
      return id;
    };
    const theirs = keepAs('E', 10);
    const small = keepAs('A', 0);
    const cast = await store.cast(small, 'A');
    assert.equal(
      store.kept.get(small).bytes,
      fs.statSync(store.recordingPath(small)).size + fs.statSync(cast).size,
      'a cast kept counts with its recording',
    );
    const big = [];
    for (const addr of ['B', 'C', 'D', 'F']) {
      const id = keepAs(addr, 200);
      big.push(id);
      await assert.rejects(store.cast(id, addr), { kind: 'too-big' }, addr);
    }
    for (const id of [theirs, small, ...big]) assert.ok(store.has(id));
    const held = new Map();
    for (const e of store.kept.values()) held.set(e.addr, (held.get(e.addr) ?? 0) + e.bytes);
    for (const [addr, bytes] of held) assert.ok(bytes <= store.share, `${addr} within its share`);
    assert.ok([...held.values()].reduce((a, b) => a + b) <= limits.maxBytes);
  });

  test('kept for their time; nothing but a regular file under a valid id', () => {
    make({ ttlMs: 1000 });
    assert.equal(store.keep(newRecordingId(), path.join(dir, 'missing.rec'), 'F'), false);
    assert.equal(store.keep('../../etc', recording(), 'F'), false);
    const first = keepOf('A');
    now = 500;
    const second = keepOf('B');
    now = 1005; // the first is a second old, the second not yet
    assert.deepEqual([store.has(first), store.has(second)], [false, true]);
    assert.deepEqual(fs.readdirSync(store.folder).sort(), [`${second}.rec`, 'strings']);
  });

  test("only a regular file is kept: a link, a FIFO or a folder where the game's recording was is not", () => {
    make({ max: 4, perAddress: 4, maxBytes: 1000, ttlMs: 1000 });
    const secret = path.join(dir, 'secret');
    fs.writeFileSync(secret, 'not for the page');
    const link = path.join(dir, 'link.rec');
    fs.symlinkSync(secret, link);
    const fifo = path.join(dir, 'fifo.rec');
    execFileSync('mkfifo', [fifo]);
    const folder = path.join(dir, 'folder.rec');
    fs.mkdirSync(folder);
    for (const from of [link, fifo, folder]) {
      const id = newRecordingId();
      assert.equal(store.keep(id, from, 'A'), false, from);
      assert.equal(store.has(id), false, from);
      assert.ok(fs.lstatSync(from), 'left where it was');
    }
    assert.equal(fs.readFileSync(secret, 'utf8'), 'not for the page');
    assert.ok(store.keep(newRecordingId(), recording('a'), 'A'), 'a regular file is');
  });

  test('a replay that runs too long or writes too much is killed, and a busy end is told; nothing is left', async () => {
    make({ replayMs: 500, castBytes: 1 << 20 });
    for (const [keys, kind] of [
      ['H', 'timeout'],
      ['F', 'too-big'],
      ['B', 'misfit'],
    ]) {
      const id = newRecordingId();
      store.keep(id, recording(keys), 'A');
      const started = Date.now();
      const making = store.cast(id, 'A');
      const child = [...store.children][0];
      await assert.rejects(making, (e) => e.kind === kind && e.message.includes('录像文件仍可下载'), keys);
      assert.ok(Date.now() - started < 5000, keys);
      await until('the replay to be gone', () => !alive(child.pid), 3000);
      assert.deepEqual(
        fs.readdirSync(store.folder).filter((f) => f.startsWith(id)),
        [`${id}.rec`],
        keys,
      );
      assert.ok(store.has(id), 'the recording stays');
    }
  });

  test('one replay at a time per address, two in all; a second request of the same cast waits for the first', async () => {
    make({});
    const ids = Array.from({ length: 4 }, () => newRecordingId());
    for (const id of ids) store.keep(id, recording('W'), 'A');
    const first = store.cast(ids[0], 'A');
    const same = store.cast(ids[0], 'A');
    await assert.rejects(store.cast(ids[1], 'A'), { kind: 'busy' });
    const other = store.cast(ids[1], 'B');
    await assert.rejects(store.cast(ids[2], 'C'), { kind: 'full' });
    assert.equal(store.children.size, 2);
    const [a, b, c] = await Promise.all([first, same, other]);
    assert.equal(a, b);
    assert.match(fs.readFileSync(a, 'utf8'), /NOTICES notice1\.mzq/);
    assert.ok(c.endsWith(`${ids[1]}.cast`));
    assert.equal(await store.cast(ids[0], 'A'), a, 'kept: no replay');
    assert.equal(store.children.size, 0);
    await store.cast(ids[2], 'A'); // room again
  });

  test('a recording that goes while its cast is made takes its replay with it', async () => {
    make({});
    const id = newRecordingId();
    store.keep(id, recording('H'), 'A');
    const making = store.cast(id, 'A');
    const child = [...store.children][0];
    await sleep(200);
    store.drop(id);
    await assert.rejects(making, { kind: 'gone' });
    await until('the replay to be gone', () => !alive(child.pid), 3000);
    assert.deepEqual(fs.readdirSync(store.folder), ['strings']);
  });

  test('a server killed while the game replays a cast takes the replay with it; its store is swept', async () => {
    // A process standing for the server: it keeps a recording of a flood of
    // keys at the hub and asks for its cast. The game replays it for a long
    // while and writes nothing meanwhile, so no broken pipe would end it.
    const login = fs.readFileSync(path.join(repoRoot, 'tests', 'sessions', 'consoles.rec'), 'utf8');
    const head = login.split('\n').slice(0, login.split('\n').findIndex((l) => / clock /.test(l)) + 1);
    const at = Number.parseInt(head.at(-1), 10);
    const keys = Array.from({ length: 50000 }, (_, i) => `${at + 10 * i} press B "b"\n${at + 10 * i} clock 1797979781`);
    const rec = path.join(dir, 'flood.rec');
    fs.writeFileSync(rec, `${[...head, ...keys, `${at + 500010} end`].join('\n')}\n`);
    const script = `
      import { Recordings, newRecordingId } from ${JSON.stringify(new URL('../lib/recordings.mjs', import.meta.url).href)};
      const store = new Recordings({
        binary: ${JSON.stringify(path.resolve(gameBinary))},
        notices: ${JSON.stringify(path.join(repoRoot, 'strings'))},
        env: (folder) => ({ PATH: process.env.PATH, HOME: folder }),
        dir: ${JSON.stringify(dir)},
      });
      const id = newRecordingId();
      store.keep(id, ${JSON.stringify(rec)}, 'A');
      store.cast(id, 'A').catch(() => {});
      console.log([...store.children][0].pid);
      setInterval(() => {}, 1000);`;
    const server = spawn(process.execPath, ['--input-type=module', '-e', script], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let said = '';
    for (const out of [server.stdout, server.stderr]) {
      out.on('data', (d) => {
        said += d;
      });
    }
    await until('the replay', () => /^\d+\n/.test(said) || server.exitCode !== null);
    const pid = Number.parseInt(said, 10);
    assert.ok(alive(pid), `the replay runs: ${said}`);
    server.kill('SIGKILL');
    try {
      await until('the replay to end with its server', () => !alive(pid), 2000);
    } finally {
      signalGroup(pid, 'SIGKILL');
    }
    await new Promise((r) => (server.exitCode === null && server.signalCode === null ? server.once('exit', r) : r()));
    assert.equal(sweepFolders(dir).length, 1);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['notices']);
  });

  test('the store of a server that is gone is swept by the next one', async () => {
    const dead = await new Promise((resolve) => {
      const c = spawn(process.execPath, ['-e', '0'], { stdio: 'ignore' });
      c.once('exit', () => resolve(c.pid));
    });
    const left = path.join(dir, `mzq-rec-${dead}-abc`);
    fs.mkdirSync(path.join(left, 'strings'), { recursive: true });
    fs.writeFileSync(path.join(left, 'x.rec'), 'x');
    assert.deepEqual(sweepFolders(dir), [path.basename(left)]);
    assert.ok(!fs.existsSync(left));
  });

  test("a dead server's folders are swept though another process has its pid now", async () => {
    const live = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
    try {
      await until('the process', () => startStamp(live.pid));
      const stamp = startStamp(live.pid);
      const [boot, tick] = stamp.split('.');
      const earlier = `${boot}.${Number(tick) - 1}`;
      for (const [name, swept] of [
        [`mzq-web-${live.pid}-${stamp}-abc`, false],
        [`mzq-rec-${live.pid}-${earlier}-abc`, true],
        [`mzq-web-${live.pid}-abc`, false], // named by its pid alone: it may be that one's
        [`mzq-web-${process.pid}-${OWN_STAMP}-abc`, false],
        [`mzq-web-${process.pid}-${earlier}-abc`, true], // a restarted container's pid 1
      ]) {
        fs.mkdirSync(path.join(dir, name));
        assert.deepEqual(sweepFolders(dir), swept ? [name] : [], name);
        assert.equal(fs.existsSync(path.join(dir, name)), !swept, name);
        fs.rmSync(path.join(dir, name), { recursive: true, force: true });
      }
    } finally {
      live.kill('SIGKILL');
    }
  });
});
