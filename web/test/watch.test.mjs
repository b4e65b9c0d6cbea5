// Watching a game: the lobby, a spectator's socket, its limits. The game
// here is a stand-in (fixtures/watched.mjs) that tells where it is as the
// game does; the page and the real game are in Chromium below.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';

import { hold, launch, lines, sees, tap } from './browser.mjs';
import { events, fixture, Player, poTexts, sleep, startServer, until } from './helpers.mjs';
import { Screen } from './screen.mjs';

const watched = fixture('watched.mjs');
const token = () => crypto.randomBytes(24).toString('base64url');

// A player of the stand-in, with the token the test knows.
function player(server, { cols = 70, rows = 20, localAddress } = {}) {
  const t = token();
  const p = new Player(server, { query: `cols=${cols}&rows=${rows}&token=${t}`, localAddress });
  p.token = t;
  p.watch = (on) => p.ws.send(JSON.stringify({ type: 'watch', on }));
  return p;
}

// The watch id of the game the server started nth, from its log.
const watchIdOf = (server, n) =>
  until(`game ${n}'s start in the log`, () => events(server, 'start')[n - 1]?.watch, 10000);

// Past the stand-in's login, and told it may be watched (its id).
async function watchable(p) {
  p.watch(true);
  p.send('l');
  await p.sees('HUB');
  return (await until('the watch id', () => p.control.find((m) => m.type === 'watchers' && m.id))).id;
}

const lobby = async (server) => (await fetch(`${server.url}watch.json`)).json();

// A spectator's socket on /watch/ID (`query` appended as given), reading the screen.
class Spectator {
  constructor(server, id, { query = '', localAddress, origin = server.origin } = {}) {
    this.screen = new Screen(80, 30);
    this.control = [];
    this.texts = []; // every text frame as it came
    this.closed = null;
    this.ws = new WebSocket(`${server.url.replace('http:', 'ws:')}watch/${id}${query}`, { origin, localAddress });
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) return this.screen.feed(data);
      this.texts.push(data.toString());
      const msg = JSON.parse(data.toString());
      if (msg.type === 'watching' || msg.type === 'resized') this.screen.resize(msg.cols, msg.rows);
      this.control.push(msg);
    });
    this.ws.on('close', (code) => {
      this.closed = code;
    });
  }

  message(type, timeoutMs = 10000) {
    return until(`a ${type} message`, () => this.control.find((m) => m.type === type), timeoutMs);
  }

  sees(text, timeoutMs = 10000) {
    return until(`"${text}" on the spectator's screen`, () => this.screen.text().includes(text), timeoutMs);
  }

  // Admitted (watching) or refused ({refused: reason words}).
  async outcome() {
    const m = await until('watching or refused', () => this.control.find((c) => c.type !== 'pong'));
    return m.type === 'watching' ? 'ok' : m.text;
  }

  sendKeys(text) {
    this.ws.send(Buffer.from(text));
  }
}

describe('watching, over the server', () => {
  test('only a game past its login whose player allows it is listed and watched; any other id is answered as an unknown one', async () => {
    const server = await startServer(['--metrics', '127.0.0.1:0', '--max-games-per-address', '8'], { game: watched });
    try {
      const atLogin = player(server); // allows watching, never logs in
      await atLogin.sees('SECRET-CODE');
      atLogin.watch(true);
      const atNetwork = player(server); // allows watching; the code taken, its screen still up
      await atNetwork.sees('SECRET-CODE');
      atNetwork.watch(true);
      atNetwork.send('n');
      await atNetwork.sees('NETWORK?');
      const never = player(server); // logs in, never allows
      await never.sees('SECRET-CODE');
      never.send('l');
      await never.sees('HUB');
      const turnedOff = player(server);
      await turnedOff.sees('SECRET-CODE');
      const offId = await watchable(turnedOff);
      const on = player(server);
      await on.sees('SECRET-CODE');
      const id = await watchable(on);
      const ids = await Promise.all([1, 2, 3, 4, 5].map((n) => watchIdOf(server, n)));
      assert.deepEqual(ids.slice(3), [offId, id]);
      // The watch id is not the token, and the lobby says none of them.
      assert.notEqual(id, on.token);
      turnedOff.watch(false);
      await until('the game turned off out of the lobby', async () => (await lobby(server)).length === 1);
      const [listed] = await lobby(server);
      assert.deepEqual(Object.keys(listed).sort(), ['id', 'idle', 'lang', 'played', 'watchers', 'where']);
      assert.equal(listed.id, id);
      assert.deepEqual(listed.where, { at: 'hub' });
      assert.equal(listed.watchers, 0);
      assert.equal(listed.lang, 'zh-CN');
      const body = JSON.stringify(await lobby(server));
      for (const p of [atLogin, atNetwork, never, turnedOff, on]) assert.ok(!body.includes(p.token));

      // At the login or just past it, never allowed, turned off, no such game: one answer.
      const unknown = crypto.randomBytes(12).toString('base64url');
      const answers = [];
      for (const other of [ids[0], ids[1], ids[2], offId, unknown, 'no%20such', 'x'.repeat(65)]) {
        const res = await fetch(`${server.url}watch/${other}`);
        const s = new Spectator(server, other);
        const said = await s.message('refused');
        await until('the close', () => s.closed !== null);
        answers.push({ status: res.status, page: await res.text(), said, code: s.closed });
      }
      for (const a of answers.slice(1)) assert.deepEqual(a, answers[0]);
      assert.equal(answers[0].status, 404);
      assert.match(answers[0].said.text, /没有这一局可以观看/);
      const ok = await fetch(`${server.url}watch/${id}`);
      assert.equal(ok.status, 200);
      assert.equal(await ok.text(), answers[0].page, 'the same page, which says what the socket is told');

      assert.ok(!atNetwork.control.some((m) => m.type === 'watchers' && m.id), 'never told it may be watched');
      const s = new Spectator(server, id);
      await s.sees('HUB');
      assert.ok(!s.screen.text().includes('SECRET-CODE'));
      await until('the player told of its watcher', () => on.control.some((m) => m.type === 'watchers' && m.n === 1));
      await until('the lobby counts it', async () => (await lobby(server))[0]?.watchers === 1);
      // The gauges: one spectator, one game watchable.
      const url = `${/metrics on (\S+)/.exec(server.lines.join('\n'))[1]}`;
      const text = await (await fetch(url)).text();
      assert.match(text, /^mzq_watchers 1$/m);
      assert.match(text, /^mzq_games_watchable 1$/m);

      // Its time played and idle, in seconds: a key sets idle back to 0.
      await until('a second idle', async () => (await lobby(server))[0].idle >= 1, 10000, 200);
      assert.ok((await lobby(server))[0].played >= (await lobby(server))[0].idle);
      on.send('v');
      await s.sees('LEVEL 1');
      assert.equal((await lobby(server))[0].idle, 0);
      await until('the lobby says level 1', async () => (await lobby(server))[0]?.where.level === 1);
      assert.deepEqual((await lobby(server))[0].where, { at: 'level', chapter: 1, level: 1, difficulty: 'normal' });
      on.watch(false);
      await s.message('unwatched');
      await until('the spectator dropped', () => s.closed !== null);
      assert.deepEqual(await lobby(server), []);
      assert.equal(
        (await fetch(`${server.url}watch.json`)).headers.get('content-type'),
        'application/json; charset=utf-8',
      );
    } finally {
      await server.stop();
    }
  });

  test('a hostile spectator reaches nothing of the game and learns no token nor recording before the end', async () => {
    const server = await startServer([], { game: watched });
    try {
      const p = player(server);
      await p.sees('SECRET-CODE');
      const id = await watchable(p);
      const recording = (await p.message('recording')).id;
      // The player's own forms on the spectator's address...
      const s = new Spectator(server, id, { query: `?cols=20&rows=10&token=${p.token}&resume=1&lang=en` });
      await s.sees('HUB');
      await until('the player told', () => p.control.some((m) => m.type === 'watchers' && m.n === 1));
      // ...and everything a page may send, and more.
      s.sendKeys('q');
      s.sendKeys('\x03x');
      for (const msg of [
        { type: 'resize', cols: 30, rows: 12 },
        { type: 'watch', on: false },
        { type: 'resumed', got: 0 },
        { type: 'session', token: p.token },
        { type: 'ping' },
      ])
        s.ws.send(JSON.stringify(msg));
      await s.message('pong');
      // The watch id as a token takes no game back.
      const thief = new Player(server, { query: `cols=20&rows=10&token=${id}&resume=1` });
      await assert.rejects(thief.opened, { status: 400 });
      p.send('z');
      await p.sees('GOT "z"');
      // The game got the player's two bytes, nothing else; its size is the player's.
      await until('the ack of both', () => p.control.some((m) => m.type === 'ack' && m.got === 2));
      assert.ok(p.control.every((m) => m.type !== 'ack' || m.got <= 2));
      assert.deepEqual(p.screen.text().match(/GOT .*/g), ['GOT "z"'], "no key but the player's");
      assert.ok(!p.screen.text().includes('SIZE 30x12'));
      assert.ok(!p.screen.text().includes('SIZE 20x10'));
      await s.sees('GOT "z"');
      assert.equal(events(server, 'start').length, 1);
      assert.ok(!s.texts.join('\n').includes(p.token));
      assert.ok(!s.texts.join('\n').includes(recording));

      // The player's resize follows on the spectator's screen.
      p.resize(60, 25);
      await s.sees('SIZE 60x25');
      assert.deepEqual([s.screen.cols, s.screen.rows], [60, 25]);
      assert.ok(s.control.some((m) => m.type === 'resized' && m.cols === 60 && m.rows === 25));

      // At the end, still allowed: the recording as the player is offered it.
      p.send('q');
      const end = await s.message('end');
      assert.equal(end.recording, recording);
      await until('the close', () => s.closed === 1000);
      assert.ok(!s.texts.join('\n').includes(p.token));
      const rec = await fetch(`${server.url}recording/${end.recording}.rec`);
      assert.equal(rec.status, 200);
    } finally {
      await server.stop();
    }
  });

  test('the limits: per game, in all, per address; a config file and its reload', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-watch-test-'));
    const conf = path.join(dir, 'web.conf');
    fs.writeFileSync(conf, 'max-watchers-per-game = 2\nmax-watchers = 3\nmax-watchers-per-address = 2\n');
    const server = await startServer(['--config', conf], { game: watched });
    try {
      const one = player(server);
      const two = player(server);
      await Promise.all([one, two].map((p) => p.sees('SECRET-CODE')));
      const games = [await watchable(one), await watchable(two)];
      const perGame = '这一局的观看人数已达上限(%s人),请稍后再试。';
      const full = '服务器的观看人数已达上限(%s人),请稍后再试。';
      const perAddress = '同一地址同时观看的人数已达上限(%s人)。';
      // In order: [game, address, outcome]; a row with `leave` closes an earlier one.
      const rows = [
        [0, '127.0.0.1', 'ok'],
        [0, '127.0.0.2', 'ok'],
        [0, '127.0.0.3', perGame],
        [1, '127.0.0.1', 'ok'],
        [1, '127.0.0.2', full],
        { leave: 1 },
        [1, '127.0.0.1', perAddress],
        [1, '127.0.0.3', 'ok'],
        [1, '127.0.0.3', perGame],
      ];
      const open = [];
      for (const row of rows) {
        if (!Array.isArray(row)) {
          open[row.leave].ws.close();
          await until(
            'the spectator gone',
            async () => (await lobby(server)).reduce((n, g) => n + g.watchers, 0) === 2,
          );
          open.push(null);
          continue;
        }
        const [game, addr, expected] = row;
        const s = new Spectator(server, games[game], { localAddress: addr });
        open.push(s);
        assert.equal(await s.outcome(), expected, JSON.stringify(row));
        if (expected !== 'ok') await until('the refused one closed', () => s.closed === 1013);
      }
      assert.deepEqual(
        events(server, 'refused').map((e) => e.reason),
        ['watch-game', 'watch-full', 'watch-address', 'watch-game'],
      );
      // A reload: one game may have three, and all four.
      fs.writeFileSync(conf, 'max-watchers-per-game = 3\nmax-watchers = 4\nmax-watchers-per-address = 2\n');
      server.child.kill('SIGHUP');
      await until('the reload', () => events(server, 'reload').length === 1);
      assert.equal(await new Spectator(server, games[1], { localAddress: '127.0.0.4' }).outcome(), 'ok');
    } finally {
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('spectators count as connections: past max-per-address closed at once, past max-connections refused', async () => {
    const server = await startServer(['--max-per-address', '2', '--max-connections', '3'], { game: watched });
    try {
      const p = player(server);
      await p.sees('SECRET-CODE');
      const id = await watchable(p);
      assert.equal(await new Spectator(server, id).outcome(), 'ok'); // the address's second connection
      const third = new Spectator(server, id);
      await until('the third closed', () => third.closed !== null);
      assert.equal(third.control.length, 0, 'closed unread');
      assert.equal(await new Spectator(server, id, { localAddress: '127.0.0.2' }).outcome(), 'ok');
      const fourth = new Spectator(server, id, { localAddress: '127.0.0.3' });
      assert.match(await fourth.outcome(), /服务器连接数已达上限/);
    } finally {
      await server.stop();
    }
  });

  test('a spectator that reads nothing is dropped, and holds neither the game nor the others back', async () => {
    const server = await startServer([], { game: watched });
    try {
      const p = player(server);
      await p.sees('SECRET-CODE');
      const id = await watchable(p);
      const reader = new Spectator(server, id);
      await reader.sees('HUB');
      // A socket that takes its handshake's answer and then nothing more.
      const url = new URL(server.url);
      const slow = net.connect(Number(url.port), url.hostname);
      await new Promise((r) => slow.once('connect', r));
      slow.write(
        `GET /watch/${id} HTTP/1.1\r\nHost: ${url.host}\r\nOrigin: ${server.origin}\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\n` +
          'Sec-WebSocket-Version: 13\r\n\r\n',
      );
      await new Promise((r) => slow.once('data', r));
      slow.pause();
      await until('two watching', () => p.control.some((m) => m.type === 'watchers' && m.n === 2));
      p.send('f'); // frames as fast as the terminal takes them
      await until(
        'the slow spectator dropped',
        () => events(server, 'unwatch').some((e) => e.reason === 'slow'),
        60000,
      );
      await until('the player told', () => p.control.filter((m) => m.type === 'watchers').at(-1).n === 1);
      // The player's game and the other spectator went on meanwhile, and go on.
      const frame = (screen) => Number(/FRAME (\d+)/.exec(screen.text())?.[1] ?? 0);
      const now = frame(p.screen);
      await until('more frames for the player', () => frame(p.screen) > now + 50);
      await until('and for the reader', () => frame(reader.screen) > now + 50);
      assert.equal(reader.closed, null);
      slow.destroy();
    } finally {
      await server.stop();
    }
  });
});

describe('watching in Chromium', () => {
  const en = poTexts('en.po');
  let server;
  let browser;
  before(async () => {
    // Five pages of one browser, each with its assets' connections.
    server = await startServer(['--max-per-address', '64']);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // The terminal's rows once they stop changing: the pages draw on their own frames.
  const settled = async (page) => {
    let last = null;
    return until(
      'the screen to settle',
      async () => {
        const now = JSON.stringify(await lines(page));
        const same = now === last;
        last = now;
        return same && JSON.parse(now);
      },
      20000,
      300,
    );
  };
  const sameScreen = (playing, spectator, why) =>
    until(
      `${why}: the spectator's rows to equal the player's`,
      async () => {
        const [a, b] = [await settled(playing), await lines(spectator)];
        return a.length > 0 && JSON.stringify(a) === JSON.stringify(b);
      },
      20000,
      200,
    );

  test("the lobby speaks the browser's language, and the switch's", async () => {
    for (const [locale, lang, file] of [
      ['zh-CN', 'zh-CN', null],
      ['zh-TW', 'zh-TW', 'zh-TW.po'],
      ['en-US', 'en', 'en.po'],
    ]) {
      const t = file ? poTexts(file) : (id) => id;
      const context = await browser.newContext({ locale });
      try {
        const page = await context.newPage();
        await page.goto(`${server.url}watch`);
        await until(
          `the lobby in ${lang}`,
          async () => (await page.textContent('h1')) === t('正在进行、允许观看的游戏'),
        );
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
        assert.equal(await page.textContent('#none'), t('现在没有可以观看的游戏。'));
        assert.notEqual(t('正在进行、允许观看的游戏'), file ? '正在进行、允许观看的游戏' : '', 'translated');
      } finally {
        await context.close();
      }
    }
  });

  test('an English player allows watching: the lobby lists the game at the hub, then in level 1; three spectators see its screen, their keys change nothing; off empties them and the lobby', async () => {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 800 } });
    try {
      const page = await context.newPage();
      page.on('dialog', (d) => d.accept());
      await page.goto(server.url);
      const fresh = new RegExp(`${en('初始存档码:')}(\\S{5})`);
      const code = (await until('the fresh code', async () => fresh.exec((await lines(page)).join('\n')), 15000))[1];
      assert.equal(await page.isChecked('#watch-switch'), false, 'off unless the player turns it on');
      assert.equal(await page.textContent('#watch-box label'), en('允许观看'));
      await page.check('#watch-switch');
      const lobbyPage = await context.newPage();
      await lobbyPage.goto(`${server.url}watch`);
      await until(
        'the lobby in English',
        async () => (await lobbyPage.textContent('h1')) === en('正在进行、允许观看的游戏'),
      );
      // At the login the game is not listed, not even counted.
      await sleep(1500);
      assert.equal(await lobbyPage.isVisible('#games'), false);
      assert.equal(await lobbyPage.isVisible('#none'), true);

      await page.keyboard.type(code, { delay: 30 });
      await tap(page, 'Enter');
      await sees(page, en('是否允许游戏访问您的网络?(0否/1是)\n').trim());
      await tap(page, '0');
      await tap(page, 'Enter');
      await sees(page, en('冷知识:按下Ctrl+E即可进入控制台!\n').trim());
      const row = () => lobbyPage.$$eval('#games tbody tr td', (tds) => tds.map((td) => td.textContent));
      await until('the lobby lists it at the hub', async () => (await row())[1] === 'at the hub', 10000);
      assert.equal((await row())[0], 'EN');
      await until('the player told where to watch', () => page.isVisible('#watch-link'));
      const link = await page.$eval('#watch-link', (a) => a.href);
      assert.equal(await lobbyPage.$eval('#games tbody tr a', (a) => a.href), link);

      const spectators = [];
      for (let i = 0; i < 3; ++i) {
        const s = await browser.newPage({ viewport: { width: 700 + 150 * i, height: 500 } });
        await s.goto(link);
        spectators.push(s);
      }
      for (const [i, s] of spectators.entries()) await sameScreen(page, s, `spectator ${i} at the hub`);
      // The player's window taller: more rows, and the spectators' with them.
      const rows = async (p) => (await lines(p)).length;
      const tall = await rows(page);
      await page.setViewportSize({ width: 1100, height: 1100 });
      await until("the player's terminal taller", async () => (await rows(page)) > tall);
      for (const [i, s] of spectators.entries()) await sameScreen(page, s, `spectator ${i} after the resize`);
      await until('the player sees three', async () => (await page.textContent('#watchers')) === '3 watching');
      await until('the lobby counts three', async () => (await row())[4] === '3');
      // The player's size on a smaller window: scaled, not cut.
      const fits = await spectators[0].evaluate(() => {
        const r = document.querySelector('.xterm-screen').getBoundingClientRect();
        return r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0;
      });
      assert.ok(fits, 'the screen fits the window');

      // Level 1: the lobbyPage says so, and every spectator sees each of its screens.
      await page.bringToFront();
      await tap(page, '1');
      await tap(page, '4');
      await until('the lobby says level 1', async () => /^level 1\b/.test((await row())[1]), 15000);
      await hold(page, ['Control', 'z'], () => sees(page, en('按任意键继续游戏')));
      await tap(page, 'x');
      await sees(page, en('尝试着使用W,A,S,D控制角色进入大门吧!'));
      for (const [i, s] of spectators.entries()) await sameScreen(page, s, `spectator ${i} in level 1`);

      // A spectator's keys go nowhere.
      const shown = await settled(page);
      await spectators[1].click('#terminal');
      for (const key of ['s', 'd', 'Enter', '0']) await tap(spectators[1], key);
      await hold(spectators[1], ['Control', 'z'], () => sleep(500));
      await sleep(1000);
      assert.deepEqual(await settled(page), shown, 'the player sees no change');
      // ...where the player's own key moves at once.
      await page.bringToFront();
      await tap(page, 's');
      await until('the player moved', async () => JSON.stringify(await lines(page)) !== JSON.stringify(shown));
      for (const [i, s] of spectators.entries()) await sameScreen(page, s, `spectator ${i} after the move`);

      // Off: every spectator's screen empty with the reason, the lobby empty.
      const offAt = Date.now();
      await page.uncheck('#watch-switch');
      for (const s of spectators) {
        await until('the spectator told', async () => (await s.textContent('#overlay-text')) === '玩家关闭了观看。');
        assert.ok(
          (await lines(s)).every((l) => l.trim() === ''),
          'the screen emptied',
        );
      }
      const tookMs = Date.now() - offAt;
      await until('the lobby empty', () => lobbyPage.isVisible('#none'));
      assert.equal(await page.textContent('#watchers'), '');
      // The bound, on a loaded machine only told: the server drops them at once.
      console.log(`# off to the three spectators told: ${tookMs} ms`);
      for (const s of spectators) await s.close();

      // On again, a spectator; the game's end said to it, its recording offered.
      await page.check('#watch-switch');
      await until('the player told where to watch', () => page.isVisible('#watch-link'));
      const last = await browser.newPage({ viewport: { width: 800, height: 600 } });
      await last.goto(await page.$eval('#watch-link', (a) => a.href));
      await sameScreen(page, last, 'the spectator come back');
      await page.bringToFront();
      await hold(page, ['Control', 'c'], () => until("the player's end", () => page.isVisible('#overlay')));
      await until('the end told', async () =>
        (await last.textContent('#overlay-text')).startsWith('这一局游戏已结束。'),
      );
      assert.equal(await last.isVisible('#recording'), true);
      const download = last.waitForEvent('download', { timeout: 20000 });
      await last.click('#recording button[data-kind="rec"]');
      assert.match((await download).suggestedFilename(), /^mzq-\d{8}-\d{6}\.rec$/);
      await last.close();
    } finally {
      await context.close();
    }
  });
});
