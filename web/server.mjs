#!/usr/bin/env node
// Serves the game in the browser. Usage: see --help (./play --web runs this).
import fs from 'node:fs';

import { closeOnExecInherited } from './lib/fds.mjs';
import { sweepFolders } from './lib/game.mjs';
import { parseOptions, usage, UsageError } from './lib/options.mjs';
import { createServer } from './lib/server.mjs';

// The pty binding and the page's test driver need Node 20 or later.
if (Number(process.versions.node.split('.')[0]) < 20) {
  process.stderr.write(`mzq web: Node.js 20 or later is needed (this is ${process.version})\n`);
  process.exit(1);
}

let options;
try {
  options = parseOptions(process.argv.slice(2));
} catch (e) {
  if (!(e instanceof UsageError)) throw e;
  process.stderr.write(`mzq web: ${e.message}\n${usage}`);
  process.exit(2);
}
if (options.help) {
  process.stdout.write(usage);
  process.exit(0);
}
try {
  fs.accessSync(options.game, fs.constants.X_OK);
} catch {
  process.stderr.write(`mzq web: the game binary ${options.game} is missing or not executable\n`);
  process.exit(1);
}

// What this process was started with stays here: no game inherits it.
closeOnExecInherited();
const swept = sweepFolders();
if (swept.length) console.log(`mzq web: removed ${swept.length} folder(s) of a server that is gone`);

const app = createServer(options);
let address;
try {
  address = await app.listen(options.port, options.host);
} catch (e) {
  process.stderr.write(`mzq web: cannot listen on ${options.host}:${options.port}: ${e.message}\n`);
  process.exit(1);
}
const host = address.family === 'IPv6' ? `[${address.address}]` : address.address;
console.log(`mzq web: serving on http://${host}:${address.port}/ (Ctrl+C stops it)`);

let stopping = false;
const stop = async (signal) => {
  if (stopping) return;
  stopping = true;
  console.log(`mzq web: ${signal}: ending ${app.sessions.size} game(s)`);
  await app.close();
  process.exit(0);
};
process.on('SIGINT', () => stop('SIGINT'));
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGHUP', () => stop('SIGHUP'));
