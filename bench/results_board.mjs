// The results board's query at size: a store of --rows results (spread over
// the 8 levels, 3 difficulties and 3 editions), a server on it, and the time
// of each GET /results.json (and /results, the page) on loopback, one after
// another; the store's board() alone beside it.
//
//   node bench/results_board.mjs [--rows 100000] [--requests 200] [--postgres]
//
// --postgres: the same on a PostgreSQL of the bench's own (Debian's
// postgresql, as the tests start it) after SQLite.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { migrate, openDb } from '../web/lib/results/db.mjs';
import { INSERT, openResults } from '../web/lib/results/store.mjs';
import { startServer } from '../web/test/helpers.mjs';
import { startPostgres } from '../web/test/postgres.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const ROWS = Number(opt('--rows', '100000'));
const REQUESTS = Number(opt('--requests', '200'));
const LANGS = ['zh-CN', 'zh-TW', 'en'];
const DIFFICULTIES = ['easy', 'normal', 'hard'];

async function fill(where) {
  const db = await openDb(where);
  await migrate(db);
  const started = performance.now();
  const hex = (n) => n.toString(16).padStart(32, '0');
  for (let i = 0; i < ROWS; i += 5000) {
    await db.tx(async (q) => {
      for (let j = i; j < Math.min(ROWS, i + 5000); ++j) {
        const id = hex(j + 1);
        const ms = 5000 + ((j * 7919) % 600000);
        await q.run(INSERT, [
          id,
          1 + (j % 8),
          DIFFICULTIES[Math.floor(j / 8) % 3],
          LANGS[Math.floor(j / 24) % 3],
          ms,
          `p${j}`,
          1_800_000_000_000 + j,
          'bench',
          id,
        ]);
      }
    });
  }
  // As after a --rebuild: the planner told what was loaded.
  await db.exec('ANALYZE results');
  await db.close();
  return performance.now() - started;
}

function get(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let n = 0;
        res.on('data', (d) => (n += d.length));
        res.on('end', () => (res.statusCode === 200 ? resolve(n) : reject(new Error(`${url}: ${res.statusCode}`))));
      })
      .on('error', reject);
  });
}

const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];
const shown = (xs) =>
  `median ${quantile(xs, 0.5).toFixed(2)} ms, p95 ${quantile(xs, 0.95).toFixed(2)} ms, max ${Math.max(...xs).toFixed(2)} ms`;

async function timed(n, fn) {
  const times = [];
  for (let i = 0; i < n; ++i) {
    const t = performance.now();
    await fn(i);
    times.push(performance.now() - t);
  }
  return times;
}

async function bench(kind, url, where) {
  const filled = await fill(where);
  console.log(`${kind}: ${ROWS} rows written in ${(filled / 1000).toFixed(1)} s`);
  const store = openResults(url);
  await store.ready;
  console.log(`${kind}: board() ${shown(await timed(REQUESTS, () => store.board()))}`);
  console.log(`${kind}: board({lang}) ${shown(await timed(REQUESTS, (i) => store.board({ lang: LANGS[i % 3] })))}`);
  await store.close();
  // The server needs a game only to start; none is played.
  const server = await startServer(['--results-db', url], { game: process.execPath });
  try {
    let bytes = 0;
    const json = await timed(REQUESTS, async () => {
      bytes = await get(`${server.url}results.json`);
    });
    console.log(`${kind}: GET /results.json (${bytes} bytes) ${shown(json)}`);
    const page = await timed(REQUESTS, async () => {
      bytes = await get(`${server.url}results`);
    });
    console.log(`${kind}: GET /results (${bytes} bytes) ${shown(page)}`);
    const rss = fs.readFileSync(`/proc/${server.child.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)?.[1];
    if (rss) console.log(`${kind}: the server's peak RSS ${(rss / 1024).toFixed(0)} MB`);
  } finally {
    await server.stop();
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-bench-results-'));
try {
  const file = path.join(dir, 'r.sqlite');
  await bench('sqlite', `sqlite:${file}`, { kind: 'sqlite', file });
  if (args.includes('--postgres')) {
    const pgServer = await startPostgres();
    try {
      const url = await pgServer.fresh();
      await bench('postgres', url, { kind: 'postgres', url });
    } finally {
      pgServer.remove();
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
