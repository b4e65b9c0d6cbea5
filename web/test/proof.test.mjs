// A cleared level proved by its recording, replayed by the game binary
// itself: the recording as it was played proves its clear; any change to
// it, or to what is claimed, does not.
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { copyNotices, gameEnv } from '../lib/game.mjs';
import { gameVersion, Prover, ProvedResults, prove } from '../lib/proof.mjs';
import { gameBinary, Player, repoRoot, sleep, startServer, until } from './helpers.mjs';

const session = (name) => fs.readFileSync(path.join(repoRoot, 'tests', 'sessions', name), 'latin1');
// The clear of level1-kick-save.rec, as the game tells it: at 10610 ms by
// the recording's clock, 4400 ms after the level began.
const CLAIM = { at: 10610, chapter: 1, level: 1, difficulty: 'normal', ms: 4400 };

describe('proofs', () => {
  let dir;
  const env = () => {
    const { MZQ_BROWSER: _, ...rest } = gameEnv(dir);
    return rest;
  };
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-proof-'));
    copyNotices(path.join(repoRoot, 'strings'), dir);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const write = (name, text) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, text, 'latin1');
    return file;
  };

  test('the untouched recording proves its clear; each change to it or to the claim is refused, and says why', async () => {
    const kick = session('level1-kick-save.rec');
    const lines = kick.split('\n');
    const untilKick = lines.slice(0, lines.indexOf('10610 press A "a"')).join('\n');
    assert.ok(untilKick.length > 0 && untilKick.length < kick.length);
    for (const [what, text, claim, reason] of [
      ['the untouched recording', kick, CLAIM, null],
      ['one key changed', kick.replace('8060 press S "s"', '8060 press W "w"'), CLAIM, 'no-clear'],
      ['the time claimed changed', kick, { ...CLAIM, ms: CLAIM.ms - 1 }, 'time'],
      ['the moment claimed changed', kick, { ...CLAIM, at: CLAIM.at + 150 }, 'time'],
      ['another difficulty claimed', kick, { ...CLAIM, difficulty: 'hard' }, 'no-clear'],
      ['truncated before the clear', `${untilKick}\n`, CLAIM, 'no-clear'],
      ["another game's recording", session('level1-chase-fail.rec'), CLAIM, 'no-clear'],
      ["another version's", kick.replace(/^game .*$/m, 'game v0.9'), CLAIM, 'version'],
      ['no recording at all', 'hello\n', CLAIM, 'malformed'],
    ]) {
      const r = await prove({ binary: gameBinary, recording: write('case.rec', text), claim, cwd: dir, env: env() });
      if (reason === null) assert.equal(r.ok, true, `${what}: ${JSON.stringify(r)}`);
      else {
        assert.equal(r.ok, false, what);
        assert.equal(r.reason, reason, `${what}: ${JSON.stringify(r)}`);
        assert.ok(r.detail, `${what}: a detail for the log`);
      }
    }
  });

  test('a replay past its time or memory is stopped and the proof refused', async () => {
    const recording = write('kick.rec', session('level1-kick-save.rec'));
    for (const [limits, reason] of [
      [{ replayMs: 1 }, 'timeout'],
      [{ rssBytes: 1024 }, 'memory'],
    ]) {
      const r = await prove({ binary: gameBinary, recording, claim: CLAIM, cwd: dir, env: env(), limits });
      assert.equal(r.reason, reason, JSON.stringify(r));
    }
  });

  test("a new build in the binary's place is asked its version again", async () => {
    const binary = path.join(dir, 'mzq-build');
    fs.writeFileSync(binary, '#!/bin/sh\necho mzq v1\n', { mode: 0o755 });
    assert.equal(await gameVersion(binary), 'v1');
    fs.writeFileSync(binary, '#!/bin/sh\necho mzq v1.1-next\n');
    assert.equal(await gameVersion(binary), 'v1.1-next');
  });

  test('one proof at a time per address, two at once in all, each in its turn; idle once all are done', async () => {
    let idle = 0;
    const prover = new Prover({ binary: gameBinary, limits: { replays: 2 }, onIdle: () => ++idle });
    const running = new Set();
    const seen = [];
    const order = [];
    const releases = [];
    const job = (addr, n) =>
      prover.submit(addr, async () => {
        running.add(`${addr}#${n}`);
        seen.push([...running]);
        order.push(`${addr}#${n}`);
        await new Promise((r) => releases.push(r));
        running.delete(`${addr}#${n}`);
        return { ok: true };
      });
    const all = [job('10.0.0.1', 1), job('10.0.0.1', 2), job('10.0.0.2', 1), job('10.0.0.3', 1)];
    while (order.length < 4) {
      await until('a proof to start', () => releases.length > 0);
      releases.shift()();
      await new Promise((r) => setImmediate(r));
    }
    releases.forEach((r) => r());
    await Promise.all(all);
    for (const at of seen) {
      assert.ok(at.length <= 2, JSON.stringify(seen));
      assert.ok(at.filter((k) => k.startsWith('10.0.0.1#')).length <= 1, JSON.stringify(seen));
    }
    assert.ok(order.indexOf('10.0.0.1#1') < order.indexOf('10.0.0.1#2'));
    // What a drain waits for: told once, when the last is done.
    assert.equal(idle, 1);
    assert.equal(prover.pending, false);
  });

  test("a game's clear: proved from the recording so far, added with the player's name, logged either way", async () => {
    const live = write('live.rec', session('level1-kick-save.rec'));
    const logged = [];
    const added = [];
    const told = [];
    const results = new ProvedResults({
      prover: new Prover({ binary: gameBinary, env }),
      store: { add: async (r) => added.push(r) && 'stored' },
      cleanName: (s) => s.trim() || null,
      serverName: 'here',
      recordings: { folder: dir, recordingPath: () => null },
      say: (words) => logged.push(words),
    });
    const game = new EventEmitter();
    Object.assign(game, { recording: live, folder: dir });
    const id = 'ab'.repeat(16);
    const fake = Object.assign(new EventEmitter(), {
      id: 7,
      game,
      recording: id,
      who: { addr: '10.0.0.9' },
      playerName: ' 阿狸 ',
      proved: (n, ok) => told.push([n, ok]),
    });
    results.follow(fake);
    const clear = { type: 'level', what: 'clear', chapter: 1, level: 1, difficulty: 'normal' };
    fake.emit('level', { ...clear, n: 2, at: CLAIM.at, ms: CLAIM.ms });
    fake.emit('level', { ...clear, n: 3, at: CLAIM.at, ms: CLAIM.ms + 5 });
    await until('both proofs', () => told.length === 2, 60000);
    assert.deepEqual(told, [
      [2, true],
      [3, false],
    ]);
    assert.equal(added.length, 1);
    const [r] = added;
    assert.deepEqual(
      { ...r, at: typeof r.at },
      {
        level: 1,
        difficulty: 'normal',
        lang: 'zh-CN',
        ms: CLAIM.ms,
        name: '阿狸',
        at: 'number',
        server: 'here',
        recording: id,
      },
    );
    const proofs = logged.filter((w) => w.event === 'proof');
    assert.deepEqual(
      proofs.map((w) => [w.proved, w.reason, w.session, w.addr]),
      [
        ['yes', undefined, 7, '10.0.0.9'],
        ['no', 'time', 7, '10.0.0.9'],
      ],
    );
    assert.ok(!fs.readdirSync(dir).some((n) => n.includes('.proof')), 'no copy left behind');
  });

  test('a failure while proving a clear is logged, and the server goes on', async () => {
    const logged = [];
    const results = new ProvedResults({
      prover: new Prover({ binary: gameBinary, env }),
      store: null,
      cleanName: (s) => s,
      serverName: 'here',
      recordings: { folder: dir, recordingPath: () => null },
      say: (words) => logged.push(words),
    });
    const fake = Object.assign(new EventEmitter(), {
      id: 8,
      game: { recording: null },
      recording: null,
      who: { addr: '10.0.0.9' },
      proved: () => {
        throw new Error('the page is gone');
      },
    });
    results.follow(fake);
    fake.emit('level', { what: 'clear', n: 1, chapter: 1, level: 1, difficulty: 'normal', at: 1, ms: 1 });
    await until('the error logged', () => logged.find((w) => w.event === 'error'));
    assert.equal(logged.find((w) => w.event === 'error').error, 'the page is gone');
  });
});

describe("a game's levels told to its page", () => {
  test('each level entered is told as it begins, and told again to a page that comes back', async () => {
    const server = await startServer(['--resume-grace', '30']);
    const pages = [];
    try {
      const first = new Player(server);
      pages.push(first);
      await first.login();
      const { token } = await first.message('session');
      // The control console (Ctrl+E): story display off; back; chapter 1, level 1.
      for (const key of ['\x05', 'd', '1', 'b', '1', '4']) {
        first.send(key);
        await sleep(400);
      }
      const entered = await first.message('level', 30000);
      assert.deepEqual(entered, {
        type: 'level',
        n: 1,
        what: 'enter',
        chapter: 1,
        level: 1,
        difficulty: 'normal',
      });
      first.ws.terminate(); // a dropped link: the game waits for its page
      await until('the game away', () => server.lines.some((l) => l.includes(' event=away ')));
      const back = new Player(server, { query: `cols=80&rows=30&token=${token}&resume=1` });
      pages.push(back);
      await back.message('resumed');
      assert.deepEqual(await back.message('level'), entered);
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });
});
