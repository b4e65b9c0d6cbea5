// The results' two databases behind one small interface: SQLite (a file of
// this server's) and PostgreSQL (one board for several servers). Both take
// the same SQL, with `?` for each parameter, and the same numbered schema.
import fs from 'node:fs';
import path from 'node:path';

// The schema, one step a version; a database at an older version is brought
// up to the last step when it is opened. Steps are only ever added.
export const MIGRATIONS = [
  // 1: the results, each a proved clear.
  `CREATE TABLE results (
     id TEXT PRIMARY KEY,
     level INTEGER NOT NULL,
     difficulty TEXT NOT NULL,
     lang TEXT NOT NULL,
     ms BIGINT NOT NULL,
     name TEXT NOT NULL,
     at BIGINT NOT NULL,
     server TEXT NOT NULL,
     recording TEXT NOT NULL)`,
  // 2: the board's order, so that its query reads 20 rows a list at any size.
  `CREATE INDEX results_board ON results (level, difficulty, ms, at, id);
   CREATE INDEX results_board_lang ON results (lang, level, difficulty, ms, at, id)`,
];

export class SchemaError extends Error {}

// `results-db` as {kind, file} or {kind, url}; an Error for what it is not.
export function parseDbUrl(text, dataDir) {
  if (text === 'sqlite' || text === 'sqlite:') {
    if (!dataDir) return new Error('results-db = sqlite needs the state folder (recordings-dir) or a path');
    return { kind: 'sqlite', file: path.join(dataDir, 'results.sqlite') };
  }
  if (text.startsWith('sqlite:')) return { kind: 'sqlite', file: path.resolve(text.slice('sqlite:'.length)) };
  if (/^postgres(ql)?:\/\//.test(text)) {
    try {
      new URL(text);
    } catch {
      return new Error(`results-db: '${text}' is not a postgres:// address`);
    }
    return { kind: 'postgres', url: text };
  }
  return new Error(`results-db: '${text}' is neither sqlite:PATH nor postgres://...`);
}

// Where the address is told (the log, /healthz): without its password.
export function shownDb(where) {
  if (where.kind === 'sqlite') return `sqlite:${where.file}`;
  const u = new URL(where.url);
  if (u.password) u.password = '***';
  return u.toString();
}

// SQLite: Node's own where it has one (24 and later), else better-sqlite3.
// Both are synchronous, with the same prepare/run/all.
let openSqliteFile = null;
async function sqliteOpener() {
  if (openSqliteFile) return openSqliteFile;
  try {
    const { DatabaseSync } = await import('node:sqlite');
    openSqliteFile = (file) => new DatabaseSync(file);
  } catch {
    const { default: Database } = await import('better-sqlite3');
    openSqliteFile = (file) => new Database(file);
  }
  return openSqliteFile;
}

// The driver is synchronous: a wait for another process's write lock holds
// the whole server, its games' output among it, so the server waits only
// briefly and tries again later (busyMs), where a command may wait longer.
async function openSqlite(file, busyMs) {
  const open = await sqliteOpener();
  // A missing folder would otherwise be "unable to open database file".
  if (!fs.existsSync(path.dirname(file))) throw new Error(`no such folder ${path.dirname(file)}`);
  const db = open(file);
  try {
    db.exec(`PRAGMA busy_timeout = ${Number(busyMs)}; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL`);
  } catch (e) {
    db.close();
    throw e;
  }
  const statements = new Map();
  const prepared = (sql) => {
    let s = statements.get(sql);
    if (!s) statements.set(sql, (s = db.prepare(sql)));
    return s;
  };
  const q = {
    run: async (sql, params = []) => Number(prepared(sql).run(...params).changes),
    all: async (sql, params = []) => prepared(sql).all(...params),
    exec: async (sql) => db.exec(sql),
  };
  return {
    kind: 'sqlite',
    ...q,
    async tx(fn) {
      db.exec('BEGIN IMMEDIATE');
      try {
        const out = await fn(q);
        db.exec('COMMIT');
        return out;
      } catch (e) {
        if (db.isTransaction ?? db.inTransaction) db.exec('ROLLBACK');
        throw e;
      }
    },
    lock: async () => {}, // BEGIN IMMEDIATE holds the file's write lock
    async close() {
      db.close();
    },
  };
}

const numbered = (sql) => {
  let n = 0;
  return sql.replace(/\?/g, () => `$${++n}`);
};

// PostgreSQL: a small pool. A connection that breaks while idle is told
// here (a pool's 'error' unheard would end the server); the next query
// opens another, so the server comes back by itself when the database does.
async function openPostgres(url) {
  const { default: pg } = await import('pg');
  const pool = new pg.Pool({
    connectionString: url,
    max: 4,
    connectionTimeoutMillis: 5000,
    idleTimeoutMillis: 10000,
    query_timeout: 15000,
    application_name: 'mzq-web',
  });
  pool.on('error', () => {});
  const on = (client) => ({
    run: async (sql, params = []) => (await client.query(numbered(sql), params)).rowCount ?? 0,
    all: async (sql, params = []) => (await client.query(numbered(sql), params)).rows,
    exec: async (sql) => {
      await client.query(sql);
    },
  });
  // Checked now, so that a database that is not there is known at once.
  (await pool.connect()).release();
  return {
    kind: 'postgres',
    ...on(pool),
    async tx(fn) {
      const client = await pool.connect();
      let broken = false;
      try {
        await client.query('BEGIN');
        const out = await fn(on(client));
        await client.query('COMMIT');
        return out;
      } catch (e) {
        broken = true;
        await client.query('ROLLBACK').catch(() => {});
        throw e;
      } finally {
        client.release(broken);
      }
    },
    // Two servers starting at once take their turns at the schema.
    lock: (q) => q.exec('SELECT pg_advisory_xact_lock(7227600)'),
    async close() {
      await pool.end();
    },
  };
}

export async function openDb(where, { busyMs = 200 } = {}) {
  return where.kind === 'sqlite' ? openSqlite(where.file, busyMs) : openPostgres(where.url);
}

// The schema brought to its last version; its version before.
export async function migrate(db, upTo = MIGRATIONS.length) {
  return db.tx(async (q) => {
    await db.lock(q);
    await q.exec('CREATE TABLE IF NOT EXISTS mzq_schema (version INTEGER NOT NULL)');
    const rows = await q.all('SELECT version FROM mzq_schema');
    if (rows.length === 0) await q.run('INSERT INTO mzq_schema (version) VALUES (0)');
    const was = rows.length ? Number(rows[0].version) : 0;
    if (was > MIGRATIONS.length) {
      throw new SchemaError(`the results database is at schema ${was}, newer than this server's ${MIGRATIONS.length}`);
    }
    for (let v = was; v < upTo; ++v) {
      await q.exec(MIGRATIONS[v]);
      await q.run('UPDATE mzq_schema SET version = ?', [v + 1]);
    }
    return was;
  });
}
