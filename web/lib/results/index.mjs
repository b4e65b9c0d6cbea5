// The results as the server keeps them, where --results-db turns the board
// on: its store, in the state folder (--recordings-dir, else the working
// folder) with its spool and its plain text log, and the recordings of the
// board's rows held in the recordings' store while the rows stand, and kept
// in the state folder across restarts.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { openResults } from './store.mjs';

export { cleanName } from './name.mjs';
export { openResults } from './store.mjs';

export const stateDir = (options) => options.recordingsDir ?? process.cwd();
export const serverName = (options) => options.serverName ?? (os.hostname().replace(/[^\x21-\x7e]/g, '') || 'mzq');

const RECORDING_FILE = /^([0-9a-f]{32})\.rec$/;

// The board's recordings outlive the recordings' store, which goes with its
// server: each is copied into the state folder while its row stands, and a
// server starting takes them back into its store, held, until the board
// says which still stand.
function boardRecordings(dir, recordings, say) {
  const folder = path.join(dir, 'results-recordings');
  const copy = (id) => path.join(folder, `${id}.rec`);
  const fail = (what, e) => say({ event: 'results', error: `${what}: ${e.code ?? e.message}` });
  let names = [];
  try {
    names = fs.readdirSync(folder);
  } catch (e) {
    if (e.code !== 'ENOENT') fail(`cannot read ${folder}`, e);
  }
  for (const name of names) {
    const id = RECORDING_FILE.exec(name)?.[1];
    if (!id) continue;
    const part = path.join(folder, `.${id}.taken`);
    try {
      fs.copyFileSync(copy(id), part);
      if (recordings.keep(id, part, 'results')) recordings.hold(id);
    } catch (e) {
      fail(`cannot take back ${copy(id)}`, e);
    } finally {
      fs.rmSync(part, { force: true });
    }
  }
  let held = new Set(recordings.held);
  const update = (ids) => {
    for (const id of held) if (!ids.has(id)) recordings.release(id);
    held = new Set([...ids].filter((id) => recordings.hold(id) || recordings.held.has(id)));
    for (const id of held) {
      if (fs.existsSync(copy(id))) continue;
      try {
        fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
        fs.copyFileSync(recordings.recordingPath(id), `${copy(id)}.part`);
        fs.renameSync(`${copy(id)}.part`, copy(id));
      } catch (e) {
        fail(`cannot keep ${copy(id)}`, e);
      }
    }
    // The copies of rows no longer on the board, gone while this server
    // ran or while it did not.
    let kept = [];
    try {
      kept = fs.readdirSync(folder);
    } catch {
      // none made yet
    }
    for (const name of kept) {
      const id = RECORDING_FILE.exec(name)?.[1];
      if (id && !held.has(id)) fs.rmSync(copy(id), { force: true });
    }
    wanted = new Set([...ids].filter((id) => !held.has(id)));
    last = ids;
  };
  // A row is proved while its game still plays: its recording is held as
  // the store takes it.
  let wanted = new Set();
  let last = new Set();
  recordings.onKept = (id) => {
    if (wanted.has(id)) update(last);
  };
  return update;
}

// The store, or null where the board is off.
export function startResults(options, { say, recordings }) {
  if (!options.resultsDb) return null;
  const dir = stateDir(options);
  const onBoard = boardRecordings(dir, recordings, say);
  return openResults(options.resultsDb, {
    log: say,
    dataDir: dir,
    server: serverName(options),
    xlog: options.resultsLog ?? path.join(dir, 'results.log'),
    onBoard,
  });
}
