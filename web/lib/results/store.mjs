// The results' store: one interface over SQLite and PostgreSQL.
//
// A result is written at once when the database answers. When it does not,
// the games go on: the store says so in the log and in status() (/healthz),
// and keeps the results waiting, in memory and in a spool file in the state
// folder (so that a restart loses none), up to `maxWaiting`; it tries again,
// less often the longer it is down, and writes them when the database is
// back. The recording's id is the key: a result written twice is stored once.
// Each result stored is also appended to the plain text log (xlog.mjs).
import fs from 'node:fs';
import path from 'node:path';

import { migrate, MIGRATIONS, openDb, parseDbUrl, shownDb } from './db.mjs';
import { checkResult, DIFFICULTIES, formatLine, LEVELS, parseLine } from './xlog.mjs';
import { LANGS } from '../../public/protocol.js';

export const BOARD_SIZE = 20;
const MAX_WAITING = 10000;
const BATCH = 500;
const RETRY_MS = [1000, 30000]; // the first retry, and the longest wait
const CHECK_MS = 15000; // while up: is it still, and what does the board hold

export const COLUMNS = 'id, level, difficulty, lang, ms, name, at, server, recording';
export const INSERT = `INSERT INTO results (${COLUMNS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING`;
const ORDER = 'ORDER BY ms, at, id';

const rowOf = (r) => ({
  level: Number(r.level),
  difficulty: r.difficulty,
  lang: r.lang,
  ms: Number(r.ms),
  name: r.name,
  at: Number(r.at),
  server: r.server,
  recording: r.recording,
});

// The board's lists, in the page's order: level, then difficulty.
const LISTS = [];
for (let level = 1; level <= LEVELS; ++level) for (const difficulty of DIFFICULTIES) LISTS.push({ level, difficulty });

// One statement for the whole board: each list's best, read by the index.
function boardQuery(lang, limit) {
  const where = lang ? 'lang = ? AND level = ? AND difficulty = ?' : 'level = ? AND difficulty = ?';
  const one = (i) =>
    `SELECT * FROM (SELECT ${COLUMNS} FROM results WHERE ${where} ${ORDER} LIMIT ${limit}) AS list${i}`;
  const sql = LISTS.map((_, i) => one(i)).join(' UNION ALL ');
  const params = LISTS.flatMap(({ level, difficulty }) => (lang ? [lang, level, difficulty] : [level, difficulty]));
  return { sql, params };
}

const rank = (a, b) =>
  a.level - b.level ||
  DIFFICULTIES.indexOf(a.difficulty) - DIFFICULTIES.indexOf(b.difficulty) ||
  a.ms - b.ms ||
  a.at - b.at ||
  (a.recording < b.recording ? -1 : a.recording > b.recording ? 1 : 0);

function checkLang(lang) {
  if (lang !== undefined && lang !== null && !LANGS.includes(lang)) throw new RangeError(`no edition ${lang}`);
  return lang ?? null;
}

/**
 * `url`: results-db (sqlite:PATH, sqlite for dataDir/results.sqlite, or
 * postgres://...). `log(words)`: the server's log. `dataDir`: the state
 * folder, for the spool (none: the waiting results are in memory only).
 * `xlog`: the plain text log's path (none: not written). `onBoard(ids)`: the
 * recordings the board shows, each time they may have changed. `server`:
 * this server's name, for a result that gives none.
 */
export function openResults(
  url,
  {
    log = () => {},
    dataDir,
    server,
    xlog,
    onBoard = () => {},
    maxWaiting = MAX_WAITING,
    retryMs = RETRY_MS,
    checkMs = CHECK_MS,
  } = {},
) {
  const where = parseDbUrl(url, dataDir);
  if (where instanceof Error) throw where;
  const db = shownDb(where);
  const spool = dataDir ? path.join(dataDir, 'results.spool') : null;
  const waiting = new Map(); // id -> result, oldest first
  const waiters = new Map(); // id -> [resolve] of add()'s promises
  let conn = null;
  let state = 'starting';
  let why = null;
  let wait = retryMs[0];
  let timer = null;
  let running = null;
  let closed = false;
  let lastBoard = '';

  const say = (words) => log({ event: 'results', db, ...words });

  // The spool: the waiting results as the log's lines, appended as they
  // come and written anew once some are stored.
  if (spool) {
    let text = '';
    try {
      text = fs.readFileSync(spool, 'utf8');
    } catch (e) {
      if (e.code !== 'ENOENT') say({ error: `cannot read the spool ${spool}: ${e.code ?? e.message}` });
    }
    let bad = 0;
    for (const line of text.split('\n')) {
      if (!line) continue;
      const r = parseLine(line);
      if (r instanceof Error) bad += 1;
      else if (waiting.size < maxWaiting) waiting.set(r.id, r);
    }
    if (waiting.size || bad) say({ spool, waiting: waiting.size, unreadable: bad || undefined });
  }
  const appendSpool = (r) => {
    if (!spool) return;
    try {
      fs.appendFileSync(spool, `${formatLine(r)}\n`, { mode: 0o600 });
    } catch (e) {
      say({ error: `cannot write the spool ${spool}: ${e.code ?? e.message}` });
    }
  };
  const rewriteSpool = () => {
    if (!spool) return;
    try {
      if (waiting.size === 0) return fs.rmSync(spool, { force: true });
      const part = `${spool}.part`;
      fs.writeFileSync(part, [...waiting.values()].map((r) => `${formatLine(r)}\n`).join(''), { mode: 0o600 });
      fs.renameSync(part, spool);
    } catch (e) {
      say({ error: `cannot write the spool ${spool}: ${e.code ?? e.message}` });
    }
  };
  const appendLog = (r) => {
    if (!xlog) return;
    try {
      fs.appendFileSync(xlog, `${formatLine(r)}\n`, { mode: 0o644 });
    } catch (e) {
      say({ error: `cannot append to the results log ${xlog}: ${e.code ?? e.message}` });
    }
  };

  const settle = (id, outcome) => {
    for (const resolve of waiters.get(id) ?? []) resolve(outcome);
    waiters.delete(id);
  };

  const up = (written) => {
    if (state !== 'ok') say({ state: 'up', waiting: waiting.size, written: written || undefined });
    state = 'ok';
    why = null;
    wait = retryMs[0];
  };
  const down = (e) => {
    const text = e?.message || e?.code || String(e);
    if (state !== 'down' || why !== text) say({ state: 'down', error: text, waiting: waiting.size });
    state = 'down';
    why = text;
  };

  // One connection at a time, a read and a round asking together among them:
  // two of SQLite's in this one thread would wait on each other's lock.
  let connecting = null;
  const connect = async () => {
    const c = await openDb(where);
    try {
      const was = await migrate(c);
      if (was && was < MIGRATIONS.length) say({ migrated: `${was}-${MIGRATIONS.length}` });
    } catch (e) {
      await c.close().catch(() => {});
      throw e;
    }
    conn = c;
    return c;
  };
  const connection = () => {
    if (conn) return Promise.resolve(conn);
    connecting ??= connect().finally(() => {
      connecting = null;
    });
    return connecting;
  };
  // Not waited for: a pool's end waits for its broken connections.
  const drop = () => {
    const c = conn;
    conn = null;
    c?.close().catch(() => {});
  };

  // What the board shows, told to onBoard when it changed.
  const tellBoard = async (c) => {
    const ids = new Set();
    for (const lang of LANGS) {
      const { sql, params } = boardQuery(lang, BOARD_SIZE);
      for (const r of await c.all(sql, params)) ids.add(r.recording);
    }
    const key = [...ids].sort().join(',');
    if (key !== lastBoard) {
      lastBoard = key;
      onBoard(ids);
    }
  };

  // One round: the waiting results written, the board read again.
  const round = async () => {
    let written = 0;
    try {
      const c = await connection();
      while (waiting.size) {
        const batch = [...waiting.values()].slice(0, BATCH);
        const stored = await c.tx(async (q) => {
          const out = [];
          for (const r of batch) {
            const params = [r.id, r.level, r.difficulty, r.lang, r.ms, r.name, r.at, r.server, r.recording];
            out.push((await q.run(INSERT, params)) > 0);
          }
          return out;
        });
        batch.forEach((r, i) => {
          waiting.delete(r.id);
          if (stored[i]) appendLog(r);
          settle(r.id, stored[i] ? 'stored' : 'duplicate');
        });
        written += batch.length;
        rewriteSpool();
      }
      if (written === 0) await c.all('SELECT 1');
      up(written);
      await tellBoard(c);
    } catch (e) {
      down(e);
      drop();
      for (const id of waiting.keys()) settle(id, 'waiting');
    }
  };

  const schedule = () => {
    clearTimeout(timer);
    if (closed) return;
    const ms = state === 'ok' ? checkMs : wait;
    if (state !== 'ok') wait = Math.min(wait * 2, retryMs[1]);
    timer = setTimeout(() => kick(), ms);
    timer.unref();
  };
  const kick = () => {
    if (closed) return Promise.resolve();
    if (running) {
      running.again = true;
      return running.done;
    }
    const me = { again: false };
    me.done = (async () => {
      do {
        me.again = false;
        await round();
      } while (me.again && !closed && state === 'ok');
      // Those given while the last round failed wait too, and are told so.
      if (state !== 'ok') for (const id of waiting.keys()) settle(id, 'waiting');
      running = null;
      schedule();
    })();
    running = me;
    return me.done;
  };
  const ready = kick();

  // A read while the database is down fails at once, with why: the retries
  // find out when it is back.
  const reading = async (fn) => {
    if (state === 'down') throw new Error(why);
    try {
      return await fn(await connection());
    } catch (e) {
      if (state !== 'down') {
        down(e);
        drop();
        if (!running) schedule();
      }
      throw e;
    }
  };

  return {
    ready,
    db,
    // Resolves to 'stored', 'duplicate' (that recording's result is there
    // already) or 'waiting' (the database is down: it is written later).
    // Rejects for what is not a result, and when too many wait already.
    add(result) {
      const r = checkResult(result && { ...result, server: result.server ?? server, at: result.at ?? Date.now() });
      if (r instanceof Error) return Promise.reject(r);
      if (closed) return Promise.reject(new Error('the results store is closed'));
      if (!waiting.has(r.id)) {
        if (waiting.size >= maxWaiting) {
          say({ dropped: r.id, waiting: waiting.size, error: 'too many results waiting for the database' });
          return Promise.reject(new Error('too many results are waiting for the database'));
        }
        waiting.set(r.id, r);
        appendSpool(r);
      }
      const done = new Promise((resolve) => {
        if (!waiters.has(r.id)) waiters.set(r.id, []);
        waiters.get(r.id).push(resolve);
      });
      kick();
      return done;
    },
    best({ level, difficulty, lang, limit = BOARD_SIZE } = {}) {
      const l = checkLang(lang);
      if (!LISTS.some((x) => x.level === level && x.difficulty === difficulty))
        return Promise.reject(new RangeError(`no list for level ${level} ${difficulty}`));
      const n = Math.max(1, Math.min(Number(limit) || BOARD_SIZE, 1000));
      const sql = `SELECT ${COLUMNS} FROM results WHERE level = ? AND difficulty = ?${l ? ' AND lang = ?' : ''} ${ORDER} LIMIT ${n}`;
      return reading(async (c) => (await c.all(sql, l ? [level, difficulty, l] : [level, difficulty])).map(rowOf));
    },
    board({ lang } = {}) {
      let l;
      try {
        l = checkLang(lang);
      } catch (e) {
        return Promise.reject(e);
      }
      const { sql, params } = boardQuery(l, BOARD_SIZE);
      return reading(async (c) => (await c.all(sql, params)).map(rowOf).sort(rank));
    },
    status() {
      return { state, ok: state === 'ok', why, waiting: waiting.size, db };
    },
    async close() {
      closed = true;
      clearTimeout(timer);
      await running?.done;
      const c = conn;
      conn = null;
      await c?.close().catch(() => {});
      for (const id of waiting.keys()) settle(id, 'waiting');
    },
  };
}
