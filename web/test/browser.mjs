// A real Chromium, headless, driving the page with real key events; the
// screen is read from the terminal's rows as a person sees it.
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

export const launch = (args = []) => chromium.launch({ executablePath: findChromium(), args: [...FLAGS, ...args] });

export const lines = (page) => page.$$eval('.xterm-rows > div', (rows) => rows.map((r) => r.textContent));

export async function sees(page, text, timeoutMs = 15000) {
  return until(`"${text}" in the page`, async () => (await lines(page)).join('\n').includes(text), timeoutMs, 30);
}

const width = (ch) => (/[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/.test(ch) ? 2 : 1);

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

export async function login(page) {
  await sees(page, '初始存档码:');
  const code = /初始存档码:(\S{5})/.exec((await lines(page)).join('\n'))[1];
  await page.keyboard.type(code, { delay: 30 });
  await tap(page, 'Enter');
  await sees(page, '是否允许游戏访问您的网络');
  await tap(page, '0');
  await tap(page, 'Enter');
  await sees(page, '冷知识');
  return code;
}
