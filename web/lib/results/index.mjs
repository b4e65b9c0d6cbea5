// The results as the server keeps them, where --results-db turns the board
// on: its store, in the state folder (--recordings-dir, else the working
// folder) with its spool and its plain text log, and the recordings of the
// board's rows held in the recordings' store while the rows stand.
import os from 'node:os';
import path from 'node:path';

import { openResults } from './store.mjs';

export { cleanName } from './name.mjs';
export { openResults } from './store.mjs';

export const stateDir = (options) => options.recordingsDir ?? process.cwd();
export const serverName = (options) => options.serverName ?? (os.hostname().replace(/[^\x21-\x7e]/g, '') || 'mzq');

// The store, or null where the board is off.
export function startResults(options, { say, recordings }) {
  if (!options.resultsDb) return null;
  const dir = stateDir(options);
  let held = new Set();
  const onBoard = (ids) => {
    for (const id of held) if (!ids.has(id)) recordings.release(id);
    held = new Set([...ids].filter((id) => recordings.hold(id) || recordings.held.has(id)));
  };
  return openResults(options.resultsDb, {
    log: say,
    dataDir: dir,
    server: serverName(options),
    xlog: options.resultsLog ?? path.join(dir, 'results.log'),
    onBoard,
  });
}
