// The results' store, log and board: the same suite on SQLite and on a real
// PostgreSQL (Debian's, started here in a folder of its own on a loopback
// port), two servers filling one board, the database going away and coming
// back, the plain text log read back exactly, and the board's page and data.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { migrate, openDb, parseDbUrl, shownDb } from '../lib/results/db.mjs';
import { cleanName, nameColumns } from '../lib/results/name.mjs';
import { openResults } from '../lib/results/store.mjs';
import { formatLine, parseLine } from '../lib/results/xlog.mjs';
import { Recordings } from '../lib/recordings.mjs';
import { createServer } from '../lib/server.mjs';
import { launch } from './browser.mjs';
import { events, poTexts, startServer, until, webDir } from './helpers.mjs';
import { startPostgres } from './postgres.mjs';

const FAST = {
  retryMs: [50, 200],
  checkMs: 200,
  log: process.env.MZQ_TEST_DEBUG ? (w) => console.error(w) : undefined,
};
let serial = 0;
const rid = () => (++serial).toString(16).padStart(8, '0').repeat(4);
const result = (over = {}) => {
  const id = over.recording ?? rid();
  return {
    level: 1,
    difficulty: 'easy',
    lang: 'en',
    ms: 10000,
    name: 'p',
    at: 1_800_000_000_000,
    server: 'a',
    recording: id,
    ...over,
  };
};
const tmpDir = (tag) => fs.mkdtempSync(path.join(os.tmpdir(), `mzq-results-${tag}-`));

let postgres;
before(async () => {
  postgres = await startPostgres();
});
after(() => postgres?.remove());

const BACKENDS = {
  sqlite: { fresh: async () => `sqlite:${path.join(tmpDir('db'), 'r.sqlite')}` },
  postgres: { fresh: () => postgres.fresh() },
};

for (const [kind, backend] of Object.entries(BACKENDS)) {
  describe(`the store on ${kind}`, () => {
    test('keeps each clear once, the best 20 of each list in order, an edition on its own', async () => {
      const store = openResults(await backend.fresh(), FAST);
      await store.ready;
      try {
        const first = result({ ms: 5000, name: '第一' });
        assert.equal(await store.add(first), 'stored');
        assert.equal(await store.add({ ...first, name: 'again' }), 'duplicate'); // the same clear told twice
        for (let i = 0; i < 24; ++i) await store.add(result({ ms: 6000 + i, lang: i % 2 ? 'zh-TW' : 'en' }));
        // A tie goes to the earlier.
        await store.add(result({ ms: 6000, at: 1_700_000_000_000, name: 'early' }));
        // Another clear of the same game is a result of its own.
        const later = { level: 8, difficulty: 'hard', ms: 1, lang: 'zh-CN', recording: first.recording };
        assert.equal(await store.add(result(later)), 'stored');

        const best = await store.best({ level: 1, difficulty: 'easy' });
        assert.equal(best.length, 20);
        assert.deepEqual(
          best.slice(0, 3).map((r) => [r.ms, r.name]),
          [
            [5000, '第一'],
            [6000, 'early'],
            [6000, 'p'],
          ],
        );
        assert.deepEqual(
          best.map((r) => r.ms),
          [...best.map((r) => r.ms)].sort((a, b) => a - b),
        );
        const board = await store.board();
        assert.equal(board.length, 21);
        assert.deepEqual(board.at(-1).ms, 1);
        assert.deepEqual(Object.keys(board[0]).sort(), [
          'at',
          'difficulty',
          'lang',
          'level',
          'ms',
          'name',
          'recording',
          'server',
        ]);
        const tw = await store.board({ lang: 'zh-TW' });
        assert.equal(tw.length, 12);
        assert.ok(tw.every((r) => r.lang === 'zh-TW'));
        assert.equal((await store.best({ level: 1, difficulty: 'easy', lang: 'en', limit: 5 })).length, 5);
        await assert.rejects(store.board({ lang: 'fr' }), /no edition/);
        await assert.rejects(store.add(result({ level: 9 })), /not a result: level/);
        await assert.rejects(store.add(result({ name: '\u202e\n' })), /no name/);
        assert.deepEqual(store.status(), { state: 'ok', ok: true, why: null, waiting: 0, db: store.db });
      } finally {
        await store.close();
      }
    });

    test('brings an older schema up to date and keeps its rows', async () => {
      const url = await backend.fresh();
      const db = await openDb(url.startsWith('sqlite:') ? { kind, file: url.slice(7) } : { kind, url });
      assert.equal(await migrate(db, 1), 0);
      await db.run(
        'INSERT INTO results (id, level, difficulty, lang, ms, name, at, server, recording) VALUES (?, 1, ?, ?, 7, ?, 1, ?, ?)',
        ['f'.repeat(32), 'easy', 'en', 'old', 'a', 'f'.repeat(32)],
      );
      await db.close();
      const lines = [];
      const store = openResults(url, { ...FAST, log: (w) => lines.push(w) });
      await store.ready;
      try {
        assert.deepEqual(
          (await store.board()).map((r) => r.name),
          ['old'],
        );
        assert.ok(lines.some((w) => w.migrated === '1-2'));
        const again = await openDb(url.startsWith('sqlite:') ? { kind, file: url.slice(7) } : { kind, url });
        assert.deepEqual(
          (await again.all('SELECT version FROM mzq_schema')).map((r) => Number(r.version)),
          [2],
        );
        await again.close();
      } finally {
        await store.close();
      }
    });
  });
}

describe('the database down', () => {
  test('SQLite out of reach: the results wait, a restart keeps them, and they land once when it is back', async () => {
    const dir = tmpDir('down');
    const state = path.join(dir, 'state');
    fs.mkdirSync(state);
    const url = `sqlite:${path.join(dir, 'later', 'r.sqlite')}`;
    const xlog = path.join(dir, 'results.log');
    const said = [];
    let store = openResults(url, { ...FAST, dataDir: state, xlog, log: (w) => said.push(w) });
    await store.ready;
    const r = result({ name: 'waits' });
    assert.equal(await store.add(r), 'waiting');
    assert.equal(store.status().state, 'down');
    assert.match(store.status().why, /no such folder/);
    assert.equal(store.status().waiting, 1);
    assert.ok(said.some((w) => w.state === 'down' && w.waiting === 0));
    await assert.rejects(store.board(), /no such folder/);
    await store.close();

    // Another start, the database still away: the spool holds it.
    store = openResults(url, { ...FAST, dataDir: state, xlog, log: (w) => said.push(w) });
    await store.ready;
    assert.equal(store.status().waiting, 1);
    fs.mkdirSync(path.join(dir, 'later'));
    await until('the waiting result written', () => store.status().state === 'ok' && store.status().waiting === 0);
    assert.deepEqual(
      (await store.board()).map((x) => x.name),
      ['waits'],
    );
    assert.equal(fs.readFileSync(xlog, 'utf8'), `${formatLine(r)}\n`);
    assert.equal(fs.existsSync(path.join(state, 'results.spool')), false);
    await store.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('PostgreSQL stopped and started again: the result waiting lands once', async () => {
    const url = await postgres.fresh();
    const dir = tmpDir('pgdown');
    const xlog = path.join(dir, 'results.log');
    const store = openResults(url, { ...FAST, dataDir: dir, xlog });
    try {
      await store.ready;
      assert.equal(await store.add(result({ name: 'before' })), 'stored');
      postgres.stop();
      const r = result({ name: 'during' });
      assert.equal(await store.add(r), 'waiting');
      assert.equal(await store.add(r), 'waiting'); // given twice while it waits
      assert.equal(store.status().state, 'down');
      assert.equal(store.status().waiting, 1);
      postgres.start();
      await until('the waiting result written', () => store.status().state === 'ok' && !store.status().waiting, 30000);
      assert.deepEqual((await store.board()).map((x) => x.name).sort(), ['before', 'during']);
      assert.equal(fs.readFileSync(xlog, 'utf8').split('\n').filter(Boolean).length, 2);
    } finally {
      await store.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('too many waiting: the next is refused and said, none of those waiting is lost', async () => {
    const dir = tmpDir('full');
    const said = [];
    const store = openResults(`sqlite:${dir}/no/r.sqlite`, {
      ...FAST,
      dataDir: dir,
      maxWaiting: 2,
      log: (w) => said.push(w),
    });
    await store.ready;
    await store.add(result());
    await store.add(result());
    await assert.rejects(store.add(result()), /too many results/);
    assert.ok(said.some((w) => w.dropped));
    assert.equal(fs.readFileSync(path.join(dir, 'results.spool'), 'utf8').split('\n').filter(Boolean).length, 2);
    await store.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

test("the database's address is told without its password", () => {
  const where = parseDbUrl('postgres://mzq:s3cret@db.example.org:5433/board', '/state');
  assert.equal(shownDb(where), 'postgres://mzq:***@db.example.org:5433/board');
  assert.equal(parseDbUrl('sqlite', '/state').file, '/state/results.sqlite');
  assert.ok(parseDbUrl('mysql://x', '/state') instanceof Error);
});

test('two servers on one PostgreSQL fill one board, each result with its server', async () => {
  const url = await postgres.fresh();
  // Both start at once: the schema is made once.
  const a = openResults(url, FAST);
  const b = openResults(url, FAST);
  try {
    await Promise.all([a.ready, b.ready]);
    assert.ok(a.status().ok && b.status().ok);
    const shared = result({ server: 'a', ms: 3000 });
    await a.add(shared);
    assert.equal(await b.add({ ...shared, server: 'b' }), 'duplicate');
    await a.add(result({ server: 'a', ms: 2000 }));
    await b.add(result({ server: 'b', ms: 1000 }));
    for (const store of [a, b]) {
      assert.deepEqual(
        (await store.board()).map((r) => [r.server, r.ms]),
        [
          ['b', 1000],
          ['a', 2000],
          ['a', 3000],
        ],
      );
    }
    // And two servers on it serve the same board.
    const servers = [];
    try {
      for (const name of ['a', 'b']) servers.push(await startServer(['--results-db', url, '--server-name', name]));
      const [one, two] = await Promise.all(servers.map(async (s) => (await get(`${s.url}results.json`)).body));
      assert.equal(one, two);
      assert.deepEqual(
        JSON.parse(one).map((r) => r.ms),
        [1000, 2000, 3000],
      );
    } finally {
      for (const s of servers) await s.stop();
    }
  } finally {
    await a.close();
    await b.close();
  }
});

// Names a player could type, and worse.
const HOSTILE = [
  ['plain', 'Alice', 'Alice'],
  ['the log separators', 'a:b=c%d', 'a:b=c%d'],
  ['an escape look-alike', '%3A%25', '%3A%25'],
  ['a line end and controls', 'x\ny\r\tz\x00\x1b[2J\x7f\x9b', 'x y z[2J'],
  ['bidi marks', 'ab\u202ecd\u2066\u200f\u061c', 'abcd'],
  ['markup', '<script>alert(1)</script>', '<script>alert(1)'],
  ['wide glyphs, 2 columns each', '咕噜迷阵记咕噜迷阵记', '咕噜迷阵记咕噜迷'],
  ['emoji', '🎉🎉🎉🎉🎉🎉🎉🎉🎉', '🎉🎉🎉🎉🎉🎉🎉🎉'],
  ['combining marks stay with their letter', 'e\u0301'.repeat(20), 'é'.repeat(16)],
  ['blanks run together', '  a   b  ', 'a b'],
];

describe('names', () => {
  test('cleaned: no controls or bidi marks, at most 16 columns', () => {
    for (const [what, given, kept] of HOSTILE) {
      assert.equal(cleanName(given), kept, what);
      assert.ok(nameColumns(kept) <= 16, what);
    }
    for (const nothing of ['', '   ', '\u202e', '\x00\n', 42, null, undefined, 'a\ud800']) {
      assert.equal(cleanName(nothing), null, JSON.stringify(nothing));
    }
  });

  test('a log line reads back exactly, and no name adds a field or a line', () => {
    for (const [what, given] of HOSTILE) {
      const r = result({ name: given });
      const kept = { ...r, name: cleanName(given) };
      const line = formatLine(kept);
      assert.doesNotMatch(line, /[\x00-\x1f\x7f-\x9f\u2028\u2029]/, what);
      assert.equal(line.split(':').length, 8, what);
      assert.deepEqual(parseLine(line), { ...kept, id: `${r.recording}-1-easy-10000` }, what);
    }
    const good = formatLine(result({ name: 'x' }));
    for (const [what, line] of [
      ['a field missing', good.replace(/:server=[^:]*/, '')],
      ['a field twice', `${good}:ms=1`],
      ['a number that is not one', good.replace(/ms=\d+/, 'ms=1e3')],
      ['a name the server would not keep', good.replace('name=x', 'name=%E2%80%AEx')],
      ['a level there is not', good.replace('level=1', 'level=9')],
      ['not key=value', 'hello'],
    ]) {
      assert.ok(parseLine(line) instanceof Error, what);
    }
  });

  test('mzq-web results --rebuild fills the board from a log, and again changes nothing', async () => {
    const dir = tmpDir('rebuild');
    const log = path.join(dir, 'results.log');
    const rows = HOSTILE.map(([, name], i) => ({ ...result({ name, ms: 1000 + i }), name: cleanName(name) }));
    fs.writeFileSync(log, `${rows.map(formatLine).join('\n')}\nnot a line\n`);
    const db = `sqlite:${path.join(dir, 'r.sqlite')}`;
    const rebuild = () =>
      new Promise((resolve) => {
        const child = spawn(process.execPath, ['server.mjs', 'results', '--rebuild', log, '--results-db', db], {
          cwd: webDir,
        });
        let out = '';
        child.stdout.on('data', (d) => (out += d));
        child.stderr.on('data', (d) => (out += d));
        child.on('close', (code) => resolve({ code, out }));
      });
    const first = await rebuild();
    assert.equal(first.code, 1, first.out); // a line it could not read
    assert.match(first.out, /results\.log:11: not key=value/);
    assert.match(first.out, /11 result\(s\): 10 added, 0 there already, 1 unreadable/);
    const second = await rebuild();
    assert.match(second.out, /0 added, 10 there already/);
    const store = openResults(db, FAST);
    try {
      const board = await store.board();
      assert.deepEqual(
        board.map((r) => r.name),
        rows.map((r) => r.name),
      );
    } finally {
      await store.close();
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

function get(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'], body }));
      })
      .on('error', reject);
  });
}

describe('the board served', () => {
  let server;
  let dir;
  before(async () => {
    dir = tmpDir('board');
    server = await startServer(['--results-db', `sqlite:${dir}/r.sqlite`, '--recordings-dir', dir]);
    // Rows written beside the server, as another process of the host's would.
    const store = openResults(`sqlite:${dir}/r.sqlite`, FAST);
    await store.add(result({ name: '<script>1\u202e', ms: 61234, lang: 'zh-TW', recording: 'a'.repeat(32) }));
    await store.add(result({ level: 2, difficulty: 'hard', name: 'Bob', ms: 5, recording: 'b'.repeat(32) }));
    await store.close();
    // And one no server would write: straight into the table.
    const db = await openDb({ kind: 'sqlite', file: `${dir}/r.sqlite` });
    await db.run(
      'INSERT INTO results (id, level, difficulty, lang, ms, name, at, server, recording) VALUES (?, 3, ?, ?, 9, ?, 1, ?, ?)',
      ['c'.repeat(32), 'normal', 'en', 'evil\u202e\x1b]0;x\x07"\'&', 'x', 'c'.repeat(32)],
    );
    await db.close();
  });
  after(() => server?.stop());

  test('/results shows each name inert, its time, edition and links', async () => {
    const { status, type, body } = await get(`${server.url}results`);
    assert.equal(status, 200);
    assert.match(type, /^text\/html/);
    assert.doesNotMatch(body, /<script>1/);
    assert.match(body, /<bdi>&lt;script&gt;1<\/bdi>/);
    assert.match(body, /<bdi>evil\\u202e\\u001b\]0;x\\u0007&quot;&#39;&amp;<\/bdi>/);
    assert.doesNotMatch(body, /[\u202e\x1b\x07]/);
    assert.match(body, /<td class="n">61\.234<\/td><td>繁<\/td>/);
    assert.match(body, /href="\/recording\/a{32}\.rec"/);
    assert.match(body, /href="\/recording\/a{32}\.cast"/);
    assert.match(body, /<span data-t="第%s关" data-args="2">第2关<\/span> · <span data-t="困难模式">/);
    const en = await get(`${server.url}results?lang=en`);
    assert.doesNotMatch(en.body, /script&gt;1/);
    assert.match(en.body, /Bob/);
    assert.equal((await get(`${server.url}results?lang=xx`)).status, 400);
  });

  test('/results.json: the rows as data, links as paths', async () => {
    const { status, type, body } = await get(`${server.url}results.json?lang=zh-TW`);
    assert.equal(status, 200);
    assert.match(type, /^application\/json/);
    assert.deepEqual(JSON.parse(body), [
      {
        level: 1,
        difficulty: 'easy',
        lang: 'zh-TW',
        ms: 61234,
        name: '<script>1',
        at: 1_800_000_000_000,
        recording: `/recording/${'a'.repeat(32)}.rec`,
        cast: `/recording/${'a'.repeat(32)}.cast`,
      },
    ]);
    assert.equal(JSON.parse((await get(`${server.url}results.json`)).body).length, 3);
  });

  test("in Chromium: the page's language as the game's page picks it, each name its own text", async () => {
    const browser = await launch();
    try {
      const en = poTexts('en.po');
      const tw = poTexts('zh-TW.po');
      const context = await browser.newContext({ locale: 'en-US' });
      const page = await context.newPage();
      const dialogs = [];
      page.on('dialog', (d) => dialogs.push(d.message()) && d.dismiss());
      await page.goto(`${server.url}results`);
      await until('the page in English', async () => (await page.title()) === en('成绩榜'));
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      const heads = await page.$$eval('h2', (hs) => hs.map((h) => h.textContent));
      assert.deepEqual(heads[0], `${en('第%s关').replace('%s', '1')} · ${en('简单模式')}`);
      assert.equal(await page.textContent('tbody bdi'), '<script>1');
      assert.equal(await page.evaluate(() => document.querySelectorAll('body script').length), 0);
      // The switch's choice, kept by the game's page, wins over the browser's.
      await page.evaluate(() => localStorage.setItem('mzq.lang', 'zh-TW'));
      await page.reload();
      await until('the page in 繁體', async () => (await page.title()) === tw('成绩榜'));
      assert.equal(await page.textContent('th:nth-child(2)'), tw('名字'));
      assert.deepEqual(dialogs, []);
    } finally {
      await browser.close();
    }
  });

  test('/healthz tells the store is up', async () => {
    assert.equal((await get(`${server.url}healthz`)).body, 'ok\nresults: ok\n');
  });
});

test('a server whose database is out of reach plays on, and says so in its log and /healthz', async () => {
  const dir = tmpDir('nodb');
  const server = await startServer(['--results-db', `sqlite:${dir}/missing/r.sqlite`, '--recordings-dir', dir]);
  try {
    const said = await until('the log saying the database is down', () =>
      events(server, 'results').find((w) => w.state === 'down'),
    );
    assert.match(said.error, /no such folder/);
    const health = await get(`${server.url}healthz`);
    assert.equal(health.status, 200);
    assert.match(health.body, /^ok\nresults: down \(no such folder [^)]*\)\n$/);
    assert.equal((await get(`${server.url}results.json`)).status, 503);
    assert.equal((await get(`${server.url}`)).status, 200); // the game's page still served
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the board's recordings are held past their time and count, and expire once released", () => {
  let now = 0;
  const dir = tmpDir('held');
  const store = new Recordings({ binary: '/bin/true', notices: dir, env: () => ({}), dir, now: () => now });
  store.limits.max = 2;
  try {
    const keep = (id) => {
      const from = path.join(dir, `${id}.src`);
      fs.writeFileSync(from, '0 key a\n');
      assert.ok(store.keep(id, from, '127.0.0.1'));
    };
    keep('1'.repeat(32));
    assert.ok(store.hold('1'.repeat(32)));
    // Two more within max: the held one takes no place of theirs.
    keep('2'.repeat(32));
    keep('3'.repeat(32));
    assert.ok(['1', '2', '3'].every((c) => store.has(c.repeat(32))));
    keep('4'.repeat(32)); // past max: the oldest not held goes
    assert.deepEqual(
      [...store.kept.keys()],
      ['1', '3', '4'].map((c) => c.repeat(32)),
    );
    now += store.limits.ttlMs + 1;
    assert.ok(store.has('1'.repeat(32)));
    assert.ok(!store.has('3'.repeat(32)));
    store.release('1'.repeat(32));
    assert.ok(!store.has('1'.repeat(32)));
    assert.ok(!store.hold('5'.repeat(32))); // none kept by that id
  } finally {
    store.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("a board row's recording outlives its server's restart, and goes once the row is off the board", async () => {
  const dir = tmpDir('restart');
  const options = { game: '/bin/true', resultsDb: 'sqlite', recordingsDir: dir, serverName: 'a' };
  const copy = path.join(dir, 'results-recordings', `${'d'.repeat(32)}.rec`);
  const start = async () => {
    const app = createServer(options, () => {});
    const { port } = await app.listen(0, '127.0.0.1');
    return { app, url: `http://127.0.0.1:${port}/` };
  };
  let { app } = await start();
  try {
    // A finished game's recording, as the store takes one.
    const from = path.join(dir, 'finished.rec');
    fs.writeFileSync(from, '0 key a\n');
    assert.ok(app.recordings.keep('d'.repeat(32), from, '127.0.0.1'));
    assert.equal(await app.results.add(result({ recording: 'd'.repeat(32) })), 'stored');
    await until('its copy in the state folder', () => fs.existsSync(copy));
    await app.close();

    const again = await start();
    app = again.app;
    const rec = await get(`${again.url}recording/${'d'.repeat(32)}.rec`);
    assert.equal(rec.status, 200);
    assert.equal(rec.body, '0 key a\n');
    // Twenty faster ones push it off its list.
    for (let i = 0; i < 20; ++i) await app.results.add(result({ ms: 1 + i }));
    await until('its copy gone', () => !fs.existsSync(copy));
    assert.ok(!app.recordings.held.has('d'.repeat(32)));
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a row proved while its game plays: its recording held and copied as the store takes it', async () => {
  const dir = tmpDir('later');
  const app = createServer({ game: '/bin/true', resultsDb: 'sqlite', recordingsDir: dir, serverName: 'a' }, () => {});
  const id = 'e'.repeat(32);
  // The board asks for the row's recording before there is one.
  const asked = [];
  const hold = app.recordings.hold.bind(app.recordings);
  app.recordings.hold = (which) => asked.push(which) && hold(which);
  try {
    assert.equal(await app.results.add(result({ recording: id })), 'stored');
    await until('the board read', () => asked.includes(id));
    assert.ok(!app.recordings.held.has(id));
    const from = path.join(dir, 'finished.rec');
    fs.writeFileSync(from, '0 key a\n');
    assert.ok(app.recordings.keep(id, from, '127.0.0.1'));
    assert.ok(app.recordings.held.has(id));
    assert.equal(fs.readFileSync(path.join(dir, 'results-recordings', `${id}.rec`), 'utf8'), '0 key a\n');
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
