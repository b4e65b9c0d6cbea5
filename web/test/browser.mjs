// A real Chromium, headless, driving the page with real key events; the
// screen is read from the terminal's rows as a person sees it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { until } from './helpers.mjs';

const FLAGS = [
  '--headless',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function findChromium() {
  const candidates = [process.env.MZQ_CHROMIUM, '/usr/lib/chromium/chromium'];
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) candidates.push(path.join(dir, name));
  }
  const found = candidates.find((c) => c && fs.existsSync(c));
  if (!found) throw new Error('no Chromium: install the chromium package or set MZQ_CHROMIUM');
  return found;
}

// Pages in Simplified Chinese unless a test asks for another locale: the page
// takes its language from the browser's, and the tests read the game's texts.
export async function launch(args = []) {
  const browser = await chromium.launch({ executablePath: findChromium(), args: [...FLAGS, ...args] });
  for (const name of ['newPage', 'newContext']) {
    const make = browser[name].bind(browser);
    browser[name] = (options = {}) => make({ locale: 'zh-CN', ...options });
  }
  return browser;
}

export const lines = (page) => page.$$eval('.xterm-rows > div', (rows) => rows.map((r) => r.textContent));

export async function sees(page, text, timeoutMs = 15000) {
  return until(`"${text}" in the page`, async () => (await lines(page)).join('\n').includes(text), timeoutMs, 30);
}

const width = (ch) =>
  /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/.test(ch) ? 2 : 1;

// The screen row and cell column of the first `glyph`, or null.
export async function find(page, glyph) {
  const rows = await lines(page);
  for (let r = 0; r < rows.length; ++r) {
    const chars = [...rows[r]];
    const i = chars.indexOf(glyph);
    if (i >= 0) return { row: r, col: chars.slice(0, i).reduce((n, ch) => n + width(ch), 0) };
  }
  return null;
}

export async function tap(page, key) {
  await page.keyboard.down(key);
  await page.waitForTimeout(40);
  await page.keyboard.up(key);
}

// A key held until `until` holds, as a player keeps Ctrl+Z down to skip a story.
export async function hold(page, keys, done) {
  for (const k of keys) await page.keyboard.down(k);
  try {
    await done();
  } finally {
    for (const k of [...keys].reverse()) await page.keyboard.up(k);
  }
}

// The fresh game's code at the login, once it is drawn whole: the label
// comes a moment before the code.
export async function freshCode(page, timeoutMs = 15000) {
  let code = null;
  await until(
    'the fresh code in the page',
    async () => (code = /初始存档码:(\S{5})/.exec((await lines(page)).join('\n'))?.[1]),
    timeoutMs,
    30,
  );
  return code;
}

export async function login(page) {
  const code = await freshCode(page);
  await page.keyboard.type(code, { delay: 30 });
  await tap(page, 'Enter');
  await sees(page, '是否允许游戏访问您的网络');
  await tap(page, '0');
  await tap(page, 'Enter');
  await sees(page, '冷知识');
  return code;
}

// The level 1 grid starts on the third screen row, under the hint and a blank.
export const GRID_TOP = 2;
// Level 8: the stage message and the mileage stand above the pipe.
export const PIPE_TOP = 2;

export async function cell(page) {
  const at = await find(page, '我');
  return at && [at.row - GRID_TOP, at.col / 2];
}

export async function reaches(page, expected) {
  let last;
  try {
    await until(
      `the player on ${expected}`,
      async () => JSON.stringify((last = await cell(page))) === JSON.stringify(expected),
      10000,
      20,
    );
  } catch (e) {
    e.message += ` (last seen on ${JSON.stringify(last)})`;
    throw e;
  }
}

// The player reaches `expected` and stays there: one step, not two.
export async function settles(page, expected, why) {
  await reaches(page, expected);
  await new Promise((r) => setTimeout(r, 400));
  assert.deepEqual(await cell(page), expected, why);
}

export async function startLevel1(page) {
  await tap(page, '1');
  await sees(page, '第一关:初探矩阵(冒险中)');
  await tap(page, '4');
  await sees(page, '你重重摔落', 10000);
  await hold(page, ['Control', 'z'], () => sees(page, '按任意键继续游戏'));
  await tap(page, 'x');
  await sees(page, '尝试着使用W,A,S,D');
  await reaches(page, [1, 1]);
}

// A new page of `browser` at `url`, logged in with a fresh code, in level 1
// one step down from its start.
export async function stepIntoLevel1(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  await page.goto(url);
  await login(page);
  await startLevel1(page);
  await tap(page, 's');
  await reaches(page, [2, 1]);
  return page;
}

// From the command console's prompt: level 8's debug mode 3, then the hub.
export async function debugLevel8(page) {
  await page.keyboard.type('/test2-8-3', { delay: 20 });
  await tap(page, 'Enter');
  await sees(page, '已打开2-8的调试模式3');
  await tap(page, 'x');
  await sees(page, '控制台(请输入指令)');
  await page.keyboard.type('/exit', { delay: 20 });
  await tap(page, 'Enter');
  await sees(page, '冷知识');
}
