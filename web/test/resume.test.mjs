// Coming back to the game in a real Chromium: the network between the page
// and the server is a relay the test cuts, and the tab is reloaded; only
// the tab that holds the game's token takes it back, and a game whose page
// does not come back in time ends.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { cell, launch, lines, login, reaches, sees, settles, startLevel1, stepIntoLevel1, tap } from './browser.mjs';
import { events, Player, sleep, startRelay, startServer, until } from './helpers.mjs';

const overlay = (page) => page.$eval('#overlay', (e) => (e.hidden ? null : e.textContent));
// The screen as a person sees it: each cell's character and background,
// and the colour of each glyph that is not blank (a blank's colour shows not).
const seen = (page) =>
  page.$$eval('.xterm-rows > div', (rows) =>
    rows.map((r) =>
      [...r.querySelectorAll('span')]
        .flatMap((span) => {
          const fg = /xterm-fg-\d+/.exec(span.className)?.[0] ?? '';
          const bg = /xterm-bg-\d+/.exec(span.className)?.[0] ?? '';
          return [...span.textContent].map((ch) => `${ch}${ch.trim() ? fg : ''}${bg}`);
        })
        .join('|'),
    ),
  );
// The bytes of the page's keys, as the game gets them.
function spyKeys() {
  const decoder = new TextDecoder();
  window.keys = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data !== 'string') window.keys.push(decoder.decode(data));
    return send.call(this, data);
  };
}
const keysSent = (page) => page.evaluate(() => window.keys.splice(0).join(''));
// The keys sent up to S's release: the page sends it as the key comes up,
// which may be after the game has already moved on the press.
async function keysUpToRelease(page) {
  let sent = '';
  await until("S's release sent", async () => (sent += await keysSent(page)).includes('\x1b[115;1:3u'), 5000, 30);
  return sent;
}
const token = (page) => page.evaluate(() => sessionStorage.getItem('mzq.game'));
const back = (page) => until('the page back in its game', async () => (await overlay(page)) === null, 20000, 30);
// The overlay goes as the page is told it is back, its screen comes after
// and the game may draw it again: what the page ends up showing, given time.
async function shows(page, expected) {
  let now;
  try {
    await until('the screen as it was', async () => isDeepStrictEqual((now = await seen(page)), expected), 10000, 30);
  } catch {
    // the difference, below
  }
  return now;
}

describe('coming back to the game', () => {
  let server;
  let relay;
  let browser;
  before(async () => {
    // Games whose pages closed wait out their grace time, counted per address.
    server = await startServer([
      '--resume-grace',
      '60',
      '--allow-host',
      '127.0.0.1',
      '--max-games-per-address',
      '16',
      '--max-per-address',
      '64',
    ]);
    relay = await startRelay(Number(new URL(server.url).port));
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await relay?.close();
    await server?.stop();
  });

  test('the network cut mid-level: the page says so and comes back to its game; a key it sent into the dead link moves once', async () => {
    const page = await stepIntoLevel1(browser, relay.url);

    // The link dies unnoticed: the S goes into it and never arrives.
    relay.swallow(true);
    await tap(page, 's');
    await sleep(400);
    assert.deepEqual(await cell(page), [2, 1]);
    relay.down(true);
    relay.cut();
    relay.swallow(false);
    await until('the page to say so', async () => (await overlay(page))?.includes('连接中断,正在重新连接…'), 10000, 30);
    assert.equal(await page.$eval('#status', (e) => e.textContent), '连接中断');
    await sleep(1500); // a few tries fail meanwhile
    // The game stopped while the page comes back: it then reads the key it
    // missed and the page's focus in one go, as a busy machine may have it.
    const game = Number(events(server, 'start')[0].pid);
    process.kill(game, 'SIGSTOP');
    relay.down(false);
    await back(page);
    await sleep(500);
    process.kill(game, 'SIGCONT');
    await settles(page, [3, 1], 'the S the game never got, given it now, once');
    await tap(page, 's');
    await settles(page, [4, 1], 'the next key moves once');
    assert.equal(events(server, 'start').length, 1);
    assert.ok(events(server, 'resume').length >= 1);
    assert.equal(events(server, 'end').length, 0);
    await page.close();
  });

  test('a reload of the tab: the same game, its screen exactly as it was, and the next key moves once, sent as before', async () => {
    const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    await page.addInitScript(spyKeys);
    await page.goto(relay.url);
    await login(page);
    const starts = events(server, 'start').length;
    await startLevel1(page);
    await keysSent(page);
    await tap(page, 's');
    await reaches(page, [2, 1]);
    const s = await keysUpToRelease(page);
    assert.equal(s, '\x1b[115u\x1b[115;1:3u', 'a press and a release, as the game asked');
    await sleep(300);
    const shown = await seen(page);
    const mine = await token(page);
    assert.match(mine, /^[A-Za-z0-9_-]{32}$/);

    await page.reload();
    await until('the screen back', async () => (await lines(page)).join('').includes('我'), 15000, 30);
    await back(page);
    assert.deepEqual(await shows(page, shown), shown, 'every glyph and colour as before');
    assert.equal(await token(page), mine);
    await keysSent(page);
    await tap(page, 's');
    await settles(page, [3, 1]);
    assert.equal(await keysUpToRelease(page), s, 'the keyboard as the game asked for it');
    assert.equal(events(server, 'start').length, starts, 'no other game');
    await page.close();
  });

  test('only the tab with the token takes the game: another tab gets its own, a made-up token none; given the token, a page takes it over', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
    const page = await context.newPage();
    await page.goto(relay.url);
    await login(page);
    await startLevel1(page);
    const mine = await token(page);

    // Another tab of the same browser shares the save code, not the game.
    const other = await context.newPage();
    await other.goto(relay.url);
    await sees(other, '初始存档码:');
    assert.notEqual(await token(other), mine);
    await other.close();

    const guess = new Player(server, { query: `cols=80&rows=30&token=${'A'.repeat(32)}&resume=1` });
    await guess.message('gone');
    const bad = new Player(server, { query: 'cols=80&rows=30&token=short&resume=1' });
    await assert.rejects(bad.opened, /HTTP 400/);
    await tap(page, 's');
    await reaches(page, [2, 1]); // still this page's game

    // The token is the game: a page that has it takes the game, and the
    // first one is told where it went and tries no more.
    const taker = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    await taker.addInitScript((t) => sessionStorage.setItem('mzq.game', t), mine);
    await taker.goto(relay.url);
    await back(taker);
    await reaches(taker, [2, 1]);
    await until(
      'the first page told',
      async () => (await overlay(page))?.includes('这一局游戏已在另一个页面中继续'),
      10000,
      30,
    );
    await tap(taker, 's');
    await reaches(taker, [3, 1]);
    await sleep(1000);
    assert.ok((await overlay(page))?.includes('另一个页面'), 'no tug of war');
    await taker.close();
    await context.close();
  });
});

describe('a page that does not come back in time', () => {
  test('the game ends after the grace time, its folder goes, and the page that comes back later is told', async () => {
    const server = await startServer(['--resume-grace', '1', '--allow-host', '127.0.0.1']);
    const relay = await startRelay(Number(new URL(server.url).port));
    const browser = await launch();
    try {
      const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
      await page.goto(relay.url);
      await login(page);
      const [{ pid }] = events(server, 'start');
      relay.down(true);
      relay.cut();
      await until('the game to end', () => events(server, 'end').length === 1, 10000);
      assert.equal(events(server, 'end')[0].reason, 'closed');
      assert.equal(server.sessionFolders().length, 0);
      assert.throws(() => process.kill(Number(pid), 0));
      relay.down(false);
      await until('the page told', async () => (await overlay(page))?.includes('没能在时限内重新连接'), 15000, 30);
      assert.equal(await token(page), null);
      await tap(page, 'Enter'); // the restart button has the focus
      await sees(page, '初始存档码:');
      assert.equal(events(server, 'start').length, 2);
    } finally {
      await browser.close();
      await relay.close();
      await server.stop();
    }
  });
});
