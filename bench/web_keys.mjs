// The page's own latency in Chromium on loopback: from a key's keydown in
// the page to the terminal row that shows it changed in the page's DOM, at
// the command console (a letter typed at the prompt) and in level 8 (W
// pressed while falling, to the row where the player rises).
//
//   node bench/web_keys.mjs [--game build/mzq] [--samples 100] [--lang zh-CN|zh-TW|en]
//
// --lang: a browser in that language, so the page and its game are in that
// edition, whose own texts are awaited. Every count and wait is bounded.
import fs from 'node:fs';
import path from 'node:path';

import { hold, launch, lines, sees, tap } from '../web/test/browser.mjs';
import { repoRoot, sleep, startServer, until } from '../web/test/helpers.mjs';
import { editionOf } from './editions.mjs';
import { pct } from './measure.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const GAME = path.resolve(opt('--game', path.join(repoRoot, 'build', 'mzq')));
const SAMPLES = Number(opt('--samples', '100'));
const ED = editionOf(args);
const PIPE_TOP = 2; // level 8: the stage message and the mileage above the pipe
const PLAYER = ED.glyph('我');

const line = (what, xs) =>
  console.log(
    `${what}, ${xs.length} samples: median ${pct(xs, 50).toFixed(1)} ms, p99 ${pct(xs, 99).toFixed(1)} ms, ` +
      `max ${Math.max(...xs).toFixed(1)} ms`,
  );

// The player's screen row in level 8's pipe, or null.
async function pipeRow(page) {
  const rows = (await lines(page)).slice(PIPE_TOP, PIPE_TOP + 15);
  const i = rows.findIndex((r) => r.includes(PLAYER));
  return i >= 0 ? PIPE_TOP + i : null;
}

// A fresh code, no network: the hub.
async function login(page) {
  let code = null;
  await until(
    'the fresh code in the page',
    async () => (code = ED.freshCode().exec((await lines(page)).join('\n'))?.[1]),
    15000,
    30,
  );
  await page.keyboard.type(code, { delay: 30 });
  await tap(page, 'Enter');
  await sees(page, ED.network());
  await tap(page, '0');
  await tap(page, 'Enter');
  await sees(page, ED.hub());
}

// From the command console's prompt: level 8's debug mode 3, then the hub.
async function debugLevel8(page) {
  await page.keyboard.type('/test2-8-3', { delay: 20 });
  await tap(page, 'Enter');
  await sees(page, ED.debugMode(3));
  await tap(page, 'x');
  await sees(page, ED.commandConsole());
  await page.keyboard.type('/exit', { delay: 20 });
  await tap(page, 'Enter');
  await sees(page, ED.hub());
}

// In the page: the time of the last keydown, and a hook called with the
// time of each change of the rows (and the pipe row holding the player).
const watch = ({ player, top }) => {
  const rows = document.querySelector('.xterm-rows');
  window.keyAt = 0;
  window.addEventListener(
    'keydown',
    (e) => {
      window.keyAt = e.timeStamp;
    },
    true,
  );
  window.changes = [];
  new MutationObserver(() => {
    const now = performance.now();
    const i = [...rows.children].findIndex((r, n) => n >= top && n < top + 15 && r.textContent.includes(player));
    const prompt =
      [...rows.children]
        .map((r) => r.textContent)
        .join('\n')
        .split('a').length - 1;
    window.changes.push({ t: now, row: i, as: prompt });
  }).observe(rows, { childList: true, subtree: true, characterData: true });
};

async function consoleEcho(page) {
  const out = [];
  for (let i = 0; i < SAMPLES; ++i) {
    await page.evaluate(() => {
      window.changes = [];
    });
    const before = await page.evaluate(
      () =>
        [...document.querySelectorAll('.xterm-rows > div')]
          .map((r) => r.textContent)
          .join('\n')
          .split('a').length - 1,
    );
    await page.keyboard.down('a');
    const seen = await until(
      'the echo',
      () => page.evaluate((n) => window.changes.find((c) => c.as > n && c.t >= window.keyAt), before),
      3000,
      2,
    ).catch(() => null);
    const keyAt = await page.evaluate(() => window.keyAt);
    await page.keyboard.up('a');
    if (seen) out.push(seen.t - keyAt);
    await tap(page, 'Backspace');
    await sleep(20 + Math.random() * 20);
  }
  return out;
}

async function level8(page) {
  const out = [];
  const deadline = Date.now() + 150000;
  while (out.length < SAMPLES && Date.now() < deadline) {
    await tap(page, '2');
    await sees(page, ED.level8InMenu());
    await tap(page, '4');
    await sees(page, ED.level8Story(), 10000);
    await hold(page, ['Control', 'z'], () => sees(page, ED.mileage(), 10000));
    await sleep(100);
    await tap(page, 'x');
    for (;;) {
      const at = await until(
        'the player sinking',
        async () => {
          const row = await pipeRow(page);
          return row === null || row - PIPE_TOP >= 8 ? { row } : null;
        },
        5000,
        1,
      ).catch(() => ({ row: null }));
      if (at.row === null) break;
      await sleep(Math.random() * 50); // any phase of the tick
      await page.evaluate(() => {
        window.changes = [];
      });
      await page.keyboard.down('w');
      const rise = await until(
        'the rise',
        () =>
          page.evaluate((from) => {
            let last = from;
            for (const c of window.changes) {
              if (c.row < 0) return { gone: true };
              if (c.row < last) return c;
              last = c.row;
            }
            return null;
          }, at.row),
        2000,
        2,
      ).catch(() => null);
      const keyAt = await page.evaluate(() => window.keyAt);
      await page.keyboard.up('w');
      if (!rise || rise.gone) break;
      out.push(rise.t - keyAt);
      await sleep(60);
    }
    await until('the end screen', async () => ED.level8Over().test((await lines(page)).join('\n')), 10000).catch(
      () => {},
    );
    await sleep(300);
    await tap(page, 'x');
    await sees(page, ED.hub());
  }
  return out;
}

if (!fs.existsSync(GAME)) {
  console.error(`no game binary at ${GAME} (./play --version builds one)`);
  process.exit(1);
}
const server = await startServer([], { game: GAME });
const browser = await launch();
try {
  // The page takes its language from the browser's.
  const page = await browser.newPage({ locale: ED.lang, viewport: { width: 1100, height: 800 } });
  await page.goto(server.url);
  await page.evaluate(watch, { player: PLAYER, top: PIPE_TOP });
  await login(page);
  await tap(page, 'c');
  await sees(page, ED.commandConsole());
  console.log(`the page and its game in ${await page.evaluate(() => document.documentElement.lang)}:`);
  line('the command console: keydown -> the prompt row with the letter', await consoleEcho(page));
  await debugLevel8(page);
  line('level 8: W keydown -> the row where the player rises', await level8(page));
} finally {
  await browser.close();
  await server.stop();
}
