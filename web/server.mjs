#!/usr/bin/env node
// Serves the game in the browser. Usage: see --help (./play --web runs this).
//
// Only the Node is checked here, in words every Node parses (one before 12
// reads this file as a script): the server itself (main.mjs, its packages)
// uses what an older one cannot parse or load, and would fail with a syntax
// error or a native module's complaint rather than this message.
const major = Number(process.versions.node.split('.')[0]);
if (major < 20) {
  process.stderr.write(
    `mzq web: Node.js 20 or later is needed; this is Node.js ${process.version} (${process.execPath}).\n` +
      'See "In the browser" in the README for a supported one.\n',
  );
  process.exit(1);
}
import('./main.mjs');
