// The page's language in a real Chromium: taken from the browser, the game
// started in it, the switch (简 / 繁 / EN) restarting the game in another
// and kept on reload; each language at the sizes players have, its controls
// whole and in its own glyph forms. What the page and the game should say
// comes from the editions' catalogues (po/).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { hold, launch, sees } from './browser.mjs';
import { events, poTexts, startServer, until } from './helpers.mjs';

// The command line of the n-th game the server started.
const gameArgs = (server, n) => `\0${fs.readFileSync(`/proc/${events(server, 'start')[n].pid}/cmdline`, 'latin1')}`;
const en = poTexts('en.po');
const tw = poTexts('zh-TW.po');
const edition = { 'zh-CN': (id) => id, 'zh-TW': tw, en };

// What is wrong with where the page puts its controls: each one the player
// can see whole, inside the window, on nothing else; the footer's lines
// never cut nor scroll.
function misplaced() {
  const wrong = [];
  const footer = document.getElementById('controls');
  if (footer.scrollWidth > footer.clientWidth || footer.scrollHeight > footer.clientHeight)
    wrong.push(
      `the footer overflows: ${footer.scrollWidth}x${footer.scrollHeight} in ${footer.clientWidth}x${footer.clientHeight}`,
    );
  const within = (b, o) =>
    b.left >= o.left - 0.5 && b.right <= o.right + 0.5 && b.top >= o.top - 0.5 && b.bottom <= o.bottom + 0.5;
  const apart = (a, b) =>
    a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
  const screen = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  // The box that hides what of `b` sticks out of it.
  const clipper = (e, b) => {
    for (let up = e.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      const clips = style.overflowX !== 'visible' || style.overflowY !== 'visible';
      if (clips && !within(b, up.getBoundingClientRect())) return up;
    }
    return null;
  };
  const terminal = document.getElementById('terminal').getBoundingClientRect();
  const shown = [
    ...document.querySelectorAll('#controls button, #controls a, #code, #saved-at, #pad button, #phone-input'),
  ]
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => ({ e, b: e.getBoundingClientRect(), name: `${e.id || e.tagName} "${e.textContent.trim()}"` }));
  for (const { e, b, name } of shown) {
    if (!within(b, screen)) wrong.push(`${name} outside the window`);
    const by = clipper(e, b);
    if (by) wrong.push(`${name} cut off by #${by.id || by.tagName}`);
    if (e.clientWidth && e.scrollWidth > e.clientWidth) wrong.push(`${name} cut short`);
    if (!apart(b, terminal)) wrong.push(`${name} on the terminal`);
  }
  for (const [i, one] of shown.entries()) {
    for (const other of shown.slice(i + 1)) {
      if (!one.e.contains(other.e) && !other.e.contains(one.e) && !apart(one.b, other.b))
        wrong.push(`${one.name} on ${other.name}`);
    }
  }
  return wrong;
}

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

    assert.match(await page.$eval('.xterm-rows', (e) => getComputedStyle(e).fontFamily), /^"Noto Sans Mono CJK TC"/);

    await page.reload();
    await sees(page, tw('初始存档码:'));
    assert.equal(sockets.at(-1).searchParams.get('lang'), 'zh-TW');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-TW');
    assert.equal(await page.$eval('#lang button[aria-pressed="true"]', (b) => b.dataset.lang), 'zh-TW');
    await context.close();
  });

  // Desktops, then a phone sideways and upright; a Hong Kong browser gets 繁.
  for (const [width, height, phone] of [
    [1280, 800, false],
    [1024, 768, false],
    [844, 390, true],
    [390, 844, true],
  ]) {
    for (const [locale, lang] of [
      ['zh-CN', 'zh-CN'],
      ['zh-HK', 'zh-TW'],
      ['en-US', 'en'],
    ]) {
      test(`${width}x${height}, ${locale}: the whole save code, its time and every control shown; the edition's own face; the end in words`, async () => {
        const t = edition[lang];
        const context = await browser.newContext({
          locale,
          viewport: { width, height },
          hasTouch: phone,
          isMobile: phone,
        });
        await context.addInitScript(() => {
          localStorage.setItem('mzq.saveCode', 'K#b%9');
          localStorage.setItem('mzq.savedAt', String(new Date(2026, 11, 24, 21, 5, 9).getTime()));
          // The longest notice: the copy refused, the code selected instead.
          navigator.clipboard.writeText = () => Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
        });
        try {
          const page = await context.newPage();
          const press = (selector) => (phone ? page.tap(selector) : page.click(selector));
          await page.goto(server.url);
          await sees(page, t('初始存档码:'));
          await until('the link live', async () => (await page.textContent('#status')) === t('已连接'));
          const footer = () => page.$eval('#controls', (e) => e.getBoundingClientRect().height);
          const rows = () => page.$$eval('.xterm-rows > div', (r) => r.length);
          assert.deepEqual(await page.evaluate(misplaced), [], 'in the game');
          assert.equal(await page.textContent('#code'), 'K#b%9');
          assert.equal(await page.textContent('#saved-at'), t('保存于 %s').replace('%s', '2026-12-24 21:05:09'));

          // The terminal in the edition's CJK face, as the player's browser draws it.
          const face = lang === 'zh-TW' ? 'TC' : 'SC';
          const family = await page.$eval('.xterm-rows', (e) => getComputedStyle(e).fontFamily);
          // On a touch screen, its lines one em high (style.css).
          const tight = phone ? `"Mzq Tight Mono${face === 'TC' ? ' TC' : ''}", ` : '';
          assert.ok(family.startsWith(`${tight}"Noto Sans Mono CJK ${face}"`), family);
          if (phone) {
            const row = await page.$eval('.xterm-rows > div', (r) => ({
              height: r.getBoundingClientRect().height,
              font: parseFloat(getComputedStyle(r).fontSize),
            }));
            assert.ok(row.height <= 1.05 * row.font, `lines one em high: ${JSON.stringify(row)}`);
          }
          if (lang !== 'en') {
            const cdp = await context.newCDPSession(page);
            await cdp.send('DOM.enable');
            await cdp.send('CSS.enable');
            const drawn = async (selector) => {
              const { root } = await cdp.send('DOM.getDocument');
              const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
              return (await cdp.send('CSS.getPlatformFontsForNode', { nodeId })).fonts.map((f) => f.familyName);
            };
            const row = await page.$$eval('.xterm-rows > div', (r) =>
              r.findIndex((e) => /[\u4e00-\u9fff]/.test(e.textContent)),
            );
            const rowFonts = await until('the row drawn', () =>
              drawn(`.xterm-rows > div:nth-child(${row + 1})`).catch(() => null),
            );
            assert.ok(rowFonts.includes(`Noto Sans Mono CJK ${face}`), `the terminal drawn in ${rowFonts}`);
            assert.deepEqual(await drawn('#status'), [`Noto Sans CJK ${face}`]);
          }

          // A change of the link's state moves nothing: the status keeps its width.
          if (!phone) {
            const widths = new Set();
            for (const word of ['正在连接……', '连接不稳…', '连接中断', '已连接']) {
              const set = (e, text) => {
                e.textContent = text;
                return e.getBoundingClientRect().width;
              };
              widths.add(await page.$eval('#status', set, t(word)));
            }
            assert.equal(widths.size, 1, `the status's widths: ${[...widths]}`);
          }

          // A notice moves nothing: the terminal keeps its size, and the
          // footer under it its rows (beside it on a phone, it may grow).
          const terminal = () => page.$eval('#terminal', (e) => JSON.stringify(e.getBoundingClientRect()));
          const inGame = [await footer(), await terminal(), await rows()];
          await press('#copy-code');
          await until('the notice', () => page.$eval('#notice', (e) => e.textContent !== ''));
          const noticed = [await footer(), await terminal(), await rows()];
          assert.deepEqual(
            phone ? noticed.slice(1) : noticed,
            phone ? inGame.slice(1) : inGame,
            'a notice moves nothing',
          );
          assert.deepEqual(await page.evaluate(misplaced), [], 'with a notice');

          // Ended, by the pad's 结束游戏 on a phone, by Ctrl+C at a keyboard.
          if (phone) {
            await press('#end-game');
            await until('the question', async () => (await page.textContent('#end-game')) === t('再按一次结束'));
            await press('#end-game');
          } else {
            await page.focus('.xterm-helper-textarea');
            await hold(page, ['Control', 'c'], () => until('the end', () => page.$eval('#overlay', (e) => !e.hidden)));
          }
          await until('the recording offered', () => page.$eval('#recording', (e) => !e.hidden));
          const why = await page.$eval('#overlay-text', (e) => e.textContent.split('\n')[0]);
          assert.equal(why, t(phone ? '你在页面上结束了游戏' : '你按下了Ctrl+C,游戏结束'));
          assert.deepEqual(await page.evaluate(misplaced), [], 'the recording on offer');
        } finally {
          await context.close();
        }
      });
    }
  }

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

  test('a page refused for starting games too often says so in its language, and its retry starts one', async () => {
    const own = await startServer(['--max-starts-per-address', '1']);
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    try {
      const page = await context.newPage();
      page.on('dialog', (d) => d.accept());
      await page.goto(own.url);
      await sees(page, en('初始存档码:'));
      // A new game in another language, within the second: past the rate.
      await page.click('#lang button[data-lang="zh-TW"]');
      await until('the refusal', () => events(own, 'refused').length === 1);
      assert.equal(events(own, 'refused')[0].reason, 'starts');
      const overlay = async () => ({
        text: await page.textContent('#overlay-text'),
        button: (await page.isVisible('#restart')) && (await page.textContent('#restart')),
      });
      const said = '开始新游戏过于频繁,请稍后再试。';
      assert.notEqual(tw(said), said, 'translated');
      await until('the page to say why', async () => {
        const { text, button } = await overlay();
        return text === tw(said) && button === tw('重试');
      });
      // Tried again a moment later, as the page says.
      await until(
        'a game on a retry',
        async () => {
          if (await page.isVisible('#restart')) await page.click('#restart');
          return events(own, 'start').length === 2;
        },
        20000,
        500,
      );
      await sees(page, tw('初始存档码:'));
    } finally {
      await context.close();
      await own.stop();
    }
  });

  // The server sends its words by their catalogue id; the page says them in
  // its language, a number in them filled in.
  for (const [locale, lang] of [
    ['zh-CN', 'zh-CN'],
    ['zh-TW', 'zh-TW'],
    ['en-US', 'en'],
  ]) {
    test(`${locale}: a refusal with its number and a recording's answer, in the page's language`, async () => {
      const t = edition[lang];
      const own = await startServer(['--max-games-per-address', '1', '--recording-ttl', '1']);
      const context = await browser.newContext({ locale, viewport: { width: 1100, height: 800 } });
      try {
        const page = await context.newPage();
        page.on('dialog', (d) => d.accept());
        await page.goto(own.url);
        await sees(page, t('初始存档码:'));

        const second = await context.newPage();
        await second.goto(own.url);
        await until('the refusal', () => events(own, 'refused').length === 1);
        const said = t('同一地址同时进行的游戏已达上限(%s局),请先结束其他游戏。');
        assert.ok(said.includes('%s'));
        await until('the page to say why', async () => {
          const text = await second.textContent('#overlay-text');
          return text === said.replace('%s', '1') && (await second.textContent('#restart')) === t('重试');
        });
        await second.close();

        // The game ended, its recording expired before the download.
        await page.bringToFront();
        await page.focus('.xterm-helper-textarea');
        await hold(page, ['Control', 'c'], () => until('the end', () => page.$eval('#overlay', (e) => !e.hidden)));
        await until('the recording offered', () => page.$eval('#recording', (e) => !e.hidden));
        await page.waitForTimeout(1500);
        await page.click('#recording button[data-kind="rec"]');
        const gone = t('没有这份录像:它已过期,或者这一局还没有结束。');
        await until('the notice', async () => (await page.textContent('#notice')) === gone);
      } finally {
        await context.close();
        await own.stop();
      }
    });
  }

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
