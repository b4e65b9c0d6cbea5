// The server on the Node it runs on: its native packages load, its log says
// which Node, and a Node too old is refused before anything else is tried.
// ./run-tests runs this on each Node line the tests hold.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';

import { gameBinary, repoRoot, startServer, webDir } from './helpers.mjs';

const require = createRequire(import.meta.url);
const node = `Node.js ${process.version} (NODE_MODULE_VERSION ${process.versions.modules}, Node-API ${process.versions.napi})`;

// Both are Node-API prebuilds, one binary for every line; when one stops
// loading, the message says which package, on which Node, and its own words.
describe('native packages', () => {
  const loads = [
    {
      name: '@lydell/node-pty (pty.node of @lydell/node-pty-linux-x64)',
      load: async () => {
        const { requireBinary } = require('@lydell/node-pty/requireBinary.js');
        assert.equal(typeof requireBinary('pty.node').fork, 'function');
      },
    },
    {
      name: 'koffi (koffi.node of @koromix/koffi-linux-x64)',
      load: async () => {
        const { default: koffi } = await import('koffi');
        const getpid = koffi.load('libc.so.6').func('int getpid()');
        assert.equal(getpid(), process.pid);
      },
    },
  ];
  for (const { name, load } of loads) {
    test(name, async () => {
      try {
        await load();
      } catch (e) {
        assert.fail(`${name} does not load on ${node}: ${e.message}`);
      }
    });
  }
});

test('the log says which Node the server runs on', async () => {
  const server = await startServer();
  try {
    const line = server.lines.find((l) => l.includes('running on Node.js'));
    assert.ok(line?.includes(`Node.js ${process.version} `), `the start's log: ${server.lines.join('\n')}`);
  } finally {
    await server.stop();
  }
});

// MZQ_OLD_NODES: Node binaries older than 20, separated by ':' (./run-tests
// fetches them). One of them should be old enough to read the server's
// modules as a syntax error, as a distribution's Node may be.
const oldNodes = (process.env.MZQ_OLD_NODES ?? '').split(':').filter(Boolean);
describe('an older Node is refused', { skip: !oldNodes.length && 'MZQ_OLD_NODES names no old Node' }, () => {
  const refusal = (who, version, binary) =>
    `${who}: Node.js 20 or later is needed; this is Node.js ${version} (${binary}).\n` +
    'See "In the browser" in the README for a supported one.\n';
  for (const old of oldNodes) {
    const version = spawnSync(old, ['--version'], { encoding: 'utf8' }).stdout.trim();
    const starts = [
      {
        how: 'node web/server.mjs',
        argv: [old, path.join(webDir, 'server.mjs'), '--port', '0', '--game', gameBinary],
        env: process.env,
        stderr: refusal('mzq web', version, fs.realpathSync(old)),
      },
      {
        how: './play --web',
        argv: [path.join(repoRoot, 'play'), '--web', '--port', '0'],
        // A bad MZQ_JOBS stops play right after its check of the Node, so a
        // play that let this Node by fails here rather than building the game.
        env: { ...process.env, PATH: `${path.dirname(old)}:${process.env.PATH}`, MZQ_JOBS: '0' },
        stderr: refusal('play', version, path.join(path.dirname(old), 'node')),
      },
    ];
    for (const { how, argv, env, stderr } of starts) {
      test(`${how} on ${version}`, () => {
        assert.match(version, /^v1\d\./, `${old} --version`);
        const run = spawnSync(argv[0], argv.slice(1), {
          encoding: 'utf8',
          env,
          // A server that started anyway is ended here, and fails below.
          timeout: 60000,
        });
        const ended = run.error?.code === 'ETIMEDOUT' ? 'still running after 60 s, ended; ' : '';
        assert.equal(run.status, 1, `${ended}status ${run.status}\n${run.stderr}${run.stdout}`);
        assert.equal(run.stderr, stderr);
        assert.equal(run.stdout, '');
      });
    }
  }
});
