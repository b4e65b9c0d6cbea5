// Proving a result: the headless replay the server runs for each clear
// (--replay FILE --events, web/lib/proof.mjs), of a level-1 clear and of a
// level-8 one (the sessions' recordings), each proved `--runs` times: the
// proof's time (the replay, start to end) and the replay's peak memory.
//
//   node bench/proof.mjs [--game build/mzq] [--runs 20]   (a release build: ./play builds one)
//
// The peak is the kernel's (GNU time's maximum resident set size) where
// /usr/bin/time is installed; beside it, what the proof's own watch saw
// (it looks every 20 ms, so a replay shorter than that shows nothing).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { copyNotices, gameEnv } from '../web/lib/game.mjs';
import { parseEvent } from '../web/lib/events.mjs';
import { prove } from '../web/lib/proof.mjs';
import { repoRoot } from '../web/test/helpers.mjs';
import { pct } from './measure.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const GAME = path.resolve(opt('--game', path.join(repoRoot, 'build', 'mzq')));
const RUNS = Number(opt('--runs', '20'));
const TIME = ['/usr/bin/time'].find((p) => fs.existsSync(p));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-bench-proof-'));
try {
  copyNotices(path.join(repoRoot, 'strings'), dir);
  const { MZQ_BROWSER: _, ...env } = gameEnv(dir);
  console.log(`${GAME} (${execFileSync(GAME, ['--version'], { encoding: 'utf8' }).trim()}), ${RUNS} proofs each`);
  for (const name of ['level1-kick-save', 'level8-success']) {
    const recording = path.join(dir, `${name}.rec`);
    fs.copyFileSync(path.join(repoRoot, 'tests', 'sessions', `${name}.rec`), recording);
    // The claim: the recording's clear as the game tells it.
    const told = execFileSync(GAME, ['--replay', recording, '--events'], { cwd: dir, env, encoding: 'utf8' });
    const clear = told
      .split('\n')
      .map(parseEvent)
      .find((e) => e?.name === 'clear');
    if (!clear) throw new Error(`${name}: no clear in its replay`);
    const f = clear.fields;
    const claim = { at: clear.ms, chapter: f.chapter, level: f.level, difficulty: f.difficulty, ms: Number(f.ms) };
    const times = [];
    let watched = 0;
    for (let i = 0; i < RUNS; ++i) {
      const r = await prove({ binary: GAME, recording, claim, cwd: dir, env });
      if (!r.ok) throw new Error(`${name}: refused, ${r.reason}: ${r.detail}`);
      times.push(r.ms);
      watched = Math.max(watched, r.peakRss);
    }
    let peak = 'no /usr/bin/time';
    if (TIME) {
      const run = spawnSync(TIME, ['-f', '%M', GAME, '--replay', recording, '--events'], {
        cwd: dir,
        env,
        encoding: 'utf8',
      });
      const kib = Number(run.stderr.trim().split('\n').at(-1));
      peak = `${(kib / 1024).toFixed(1)} MiB`;
    }
    console.log(
      `level ${f.level} ${f.difficulty} (${name}, ${fs.statSync(recording).size} bytes, ` +
        `clear at ${claim.ms} ms): proof median ${pct(times, 50)} ms, p95 ${pct(times, 95)} ms, ` +
        `max ${Math.max(...times)} ms; peak RSS ${peak} (the proof's watch: ${(watched / 1048576).toFixed(1)} MiB)`,
    );
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
