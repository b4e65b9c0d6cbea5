// The page's language in a real Chromium: taken from the browser, the game
// started in it, the switch (简 / 繁 / EN) restarting the game in another
// and kept on reload. What the page and the game should say comes from the
// editions' catalogues (po/).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, sees } from './browser.mjs';
import { events, repoRoot, startServer, until } from './helpers.mjs';

// msgid to msgstr of a PO file (no context: these texts need none).
function catalogue(lang) {
  const text = fs.readFileSync(path.join(repoRoot, 'po', `${lang}.po`), 'utf8');
  const unquote = (s) => JSON.parse(s.trim());
  const out = new Map();
  for (const entry of text.split(/\n\n+/)) {
    if (/^#, .*fuzzy/m.test(entry) || /^msgctxt /m.test(entry)) continue;
    const m = /^msgid ((?:".*"\n?)+)msgstr ((?:".*"\n?)+)/m.exec(entry);
    if (!m) continue;
    const join = (block) => block.trim().split('\n').map(unquote).join('');
    const id = join(m[1]);
    const str = join(m[2]);
    if (id && str) out.set(id, str);
  }
  return (id) => out.get(id) ?? id;
}
// The command line of the n-th game the server started.
const gameArgs = (server, n) => `\0${fs.readFileSync(`/proc/${events(server, 'start')[n].pid}/cmdline`, 'latin1')}`;
const en = catalogue('en');
const tw = catalogue('zh-TW');

describe('the page in the browser language', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('an English browser gets page and game in English; 繁 restarts in Traditional Chinese, kept on reload', async () => {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    const page = await context.newPage();
    page.on('dialog', (d) => d.accept()); // leaving a game asks first
    const sockets = [];
    page.on('websocket', (ws) => sockets.push(new URL(ws.url())));
    await page.goto(server.url);

    await sees(page, en('初始存档码:'));
    assert.equal(sockets.at(-1).searchParams.get('lang'), 'en');
    assert.match(gameArgs(server, 0), /\0--lang\0en\0/);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await until('the status in English', async () => (await page.textContent('#status')) === en('已连接'));
    assert.equal(await page.title(), en('新·咕噜迷阵记'));
    assert.equal(await page.textContent('#pad-toggle'), en('触屏按键'));
    // The server's words, a number in them.
    const said = '服务器已满:同时进行的游戏已达上限(64局),请稍后再试。';
    const want = en('服务器已满:同时进行的游戏已达上限(%s局),请稍后再试。').replace('%s', '64');
    assert.equal(await page.evaluate(async (s) => (await import('/i18n.js')).serverText(s), said), want);

    await page.click('#lang button[data-lang="zh-TW"]');
    await until('a new game', () => sockets.length === 2);
    assert.equal(sockets[1].searchParams.get('lang'), 'zh-TW');
    await until('the second game', () => events(server, 'start').length === 2);
    assert.match(gameArgs(server, 1), /\0--lang\0zh-TW\0/);
    // The page left the first game for good: it ended as one, with no grace to wait out.
    await until('the first game to end', () => events(server, 'end')[0]?.reason === 'left');
    assert.notEqual(sockets[1].searchParams.get('token'), sockets[0].searchParams.get('token'));
    await sees(page, tw('初始存档码:'));
    await until('the status in Traditional', async () => (await page.textContent('#status')) === tw('已连接'));
    assert.equal(await page.textContent('#pad-toggle'), tw('触屏按键'));

    await page.reload();
    await sees(page, tw('初始存档码:'));
    assert.equal(sockets.at(-1).searchParams.get('lang'), 'zh-TW');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-TW');
    assert.equal(await page.$eval('#lang button[aria-pressed="true"]', (b) => b.dataset.lang), 'zh-TW');
    await context.close();
  });

  test("a browser's language tag as the edition the page and the server give it", async () => {
    const { langOf } = await import('../public/protocol.js');
    for (const [tag, lang] of [
      ['zh-TW', 'zh-TW'],
      ['zh-HK', 'zh-TW'],
      ['zh-MO', 'zh-TW'],
      ['zh-Hant', 'zh-TW'],
      ['ZH-hant-HK', 'zh-TW'],
      ['zh-Hans-HK', 'zh-CN'],
      ['zh-CN', 'zh-CN'],
      ['zh-SG', 'zh-CN'],
      ['zh', 'zh-CN'],
      ['zh-TWN', 'zh-CN'],
      ['en-GB', 'en'],
      ['eng', null],
      ['fr', null],
    ]) {
      assert.equal(langOf(tag), lang, tag);
    }
  });

  test('the server takes no language the game lacks, and reads Accept-Language only when it can', async () => {
    const { acceptedLang } = await import('../lib/upgrade.mjs');
    for (const [header, lang] of [
      ['zh-TW,zh;q=0.9,en;q=0.8', 'zh-TW'],
      ['fr-FR, en-GB;q=0.7, zh;q=0.9', 'zh-CN'],
      ['en-US', 'en'],
      ['zh-Hant-HK', 'zh-TW'],
      ['zh-MO, en;q=0.9', 'zh-TW'],
      ['de, fr;q=0.5', null],
      [';;;=,en;q=abc', null],
      ['en;q=0', null],
      [undefined, null],
    ]) {
      assert.equal(acceptedLang(header), lang, String(header));
    }
    const origin = new URL(server.url).origin;
    const status = await new Promise((resolve) => {
      const req = http.request(`${server.url}ws?cols=80&rows=30&lang=fr`, {
        headers: {
          Connection: 'Upgrade',
          Upgrade: 'websocket',
          Origin: origin,
          'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        },
      });
      req.on('response', (r) => resolve(r.statusCode));
      req.on('upgrade', (_r, socket) => {
        socket.destroy();
        resolve(101);
      });
      req.on('error', (e) => resolve(e.message));
      req.end();
    });
    assert.equal(status, 400);
  });
});
