// `mzq-web results --rebuild LOG [options]`: the board rebuilt from a
// results log (--results-log, this server's or another's) into the
// configured --results-db. A result there already stays as it is, so a log
// read twice, or two logs that overlap, change nothing the second time.
import fs from 'node:fs';

import { ConfigError, loadOptions } from '../config.mjs';
import { command, UsageError } from '../options.mjs';
import { migrate, openDb, parseDbUrl, shownDb } from './db.mjs';
import { stateDir } from './index.mjs';
import { INSERT } from './store.mjs';
import { parseLine } from './xlog.mjs';

const BATCH = 1000;
const USAGE = `usage: ${command} results --rebuild LOG [--results-db DB | --config FILE] [options]\n`;

// The exit status: 0 done, 1 a line could not be read or the database
// failed, 2 a fault of the command line.
export async function resultsCommand(argv, { out = process.stdout, err = process.stderr } = {}) {
  const rest = [];
  let log = null;
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--rebuild' && i + 1 < argv.length) log = argv[++i];
    else if (argv[i].startsWith('--rebuild=')) log = argv[i].slice('--rebuild='.length);
    else if (argv[i] === '--help' || argv[i] === '-h') return (out.write(USAGE), 0);
    else rest.push(argv[i]);
  }
  const usage = (text) => (err.write(`mzq-web results: ${text}\n${USAGE}`), 2);
  if (!log) return usage('--rebuild LOG is needed');
  let options;
  try {
    options = loadOptions(rest);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    return e instanceof ConfigError ? (err.write(`mzq-web results: ${e.message}\n`), 2) : usage(e.message);
  }
  if (!options.resultsDb) return usage('no results-db: give --results-db, or --config with a results-db line');
  const where = parseDbUrl(options.resultsDb, stateDir(options));
  if (where instanceof Error) return usage(where.message);

  let text;
  try {
    text = fs.readFileSync(log, 'utf8');
  } catch (e) {
    err.write(`mzq-web results: cannot read ${log}: ${e.code ?? e.message}\n`);
    return 1;
  }
  const good = [];
  let bad = 0;
  text.split('\n').forEach((line, n) => {
    if (line.trim() === '') return;
    const r = parseLine(line);
    if (r instanceof Error) {
      bad += 1;
      if (bad <= 20) err.write(`mzq-web results: ${log}:${n + 1}: ${r.message}; left out\n`);
    } else good.push(r);
  });

  let db;
  let added = 0;
  try {
    db = await openDb(where, { busyMs: 30000 });
    await migrate(db);
    for (let i = 0; i < good.length; i += BATCH) {
      added += await db.tx(async (q) => {
        let n = 0;
        for (const r of good.slice(i, i + BATCH)) {
          n += await q.run(INSERT, [r.id, r.level, r.difficulty, r.lang, r.ms, r.name, r.at, r.server, r.recording]);
        }
        return n;
      });
    }
    await db.exec('ANALYZE results'); // the planner told what was loaded
  } catch (e) {
    err.write(`mzq-web results: ${shownDb(where)}: ${e.message}\n`);
    return 1;
  } finally {
    await db?.close().catch(() => {});
  }
  out.write(
    `${log}: ${good.length + bad} result(s): ${added} added, ${good.length - added} there already` +
      `${bad ? `, ${bad} unreadable` : ''} (${shownDb(where)})\n`,
  );
  return bad ? 1 : 0;
}
