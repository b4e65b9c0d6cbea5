// The page in a real Chromium, played with real key events.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import {
  cell,
  debugLevel8,
  find,
  hold,
  launch,
  lines,
  login,
  PIPE_TOP,
  reaches,
  sees,
  settles,
  startLevel1,
  tap,
} from './browser.mjs';
import { events, fixture, gameBinary, sleep, startRelay, startServer, until } from './helpers.mjs';

const codeShown = (page) => page.$eval('#code', (e) => e.textContent);

describe('the page in Chromium', () => {
  let server;
  let browser;
  let page;
  before(async () => {
    server = await startServer();
    browser = await launch();
    page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
    await page.goto(server.url);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('logs in with the fresh code shown; in level 1, S held and D pressed move as one step of both', async () => {
    // Typing goes to the game without a click: the terminal has the focus.
    await login(page);
    await startLevel1(page);
    await page.keyboard.down('s');
    await reaches(page, [2, 1]);
    // D while S is down: D is tested first and blocked by the wall at (2, 2); S moves on.
    await page.keyboard.down('d');
    await reaches(page, [3, 1]);
    await page.keyboard.up('d');
    await page.keyboard.up('s');
    await page.waitForTimeout(300);
    assert.deepEqual(await cell(page), [3, 1], 'held keys make no steps of their own');
    await hold(page, ['Control', 'z'], () => sees(page, '冷知识'));
  });

  test('a cleared level saves a code that the page keeps across a reload and types at the login', async () => {
    await startLevel1(page);
    const moves = 'SSSDDDDDSDDSSAAASAAAA';
    const step = { S: [1, 0], D: [0, 1], A: [0, -1], W: [-1, 0] };
    let at = [1, 1];
    for (const k of moves) {
      await tap(page, k.toLowerCase());
      at = [at[0] + step[k][0], at[1] + step[k][1]];
      if (at[0] === 8 && at[1] === 1) at = [7, 5]; // the door throws the player back, on normal
      await reaches(page, at);
    }
    const earlier = await codeShown(page);
    for (const k of 'SAAA') {
      await tap(page, k.toLowerCase());
      at = [at[0] + step[k][0], at[1] + step[k][1]];
      await reaches(page, at);
    }
    await tap(page, 'a'); // the kick
    await hold(page, ['Control', 'z'], () =>
      until('the saved code', async () => (await codeShown(page)) !== earlier, 15000),
    );
    const code = await codeShown(page);
    assert.match(code, /^\S{5}$/);
    await tap(page, 'x');
    await sees(page, '冷知识');

    await page.reload();
    await sees(page, '请输入读档码');
    assert.equal(await codeShown(page), code);
    await until('the button', () => page.$eval('#type-code', (b) => !b.disabled));
    await page.click('#type-code');
    await sees(page, '是否允许游戏访问您的网络');
    await tap(page, '0');
    await tap(page, 'Enter');
    await sees(page, '第二章节:暂未解锁(1/7)');
  });

  test('in level 8, W held rises two rows a tick exactly while held; let go, the player falls', async () => {
    await tap(page, 'c');
    await sees(page, '控制台(请输入指令)');
    await debugLevel8(page);
    await tap(page, '2');
    await sees(page, '关卡编号-4');
    await tap(page, '4');
    await sees(page, '你来到了', 10000);
    await hold(page, ['Control', 'z'], () => sees(page, '累计里程:248'));

    // Every frame moves the player (up or down), so a change of row is a tick.
    await page.evaluate(() => {
      const rows = document.querySelector('.xterm-rows');
      window.ticks = [];
      window.keys = {};
      let last = null;
      new MutationObserver(() => {
        const i = [...rows.children].findIndex((r) => r.textContent.includes('我'));
        if (i >= 0 && i !== last) window.ticks.push({ t: performance.now(), row: i });
        last = i;
      }).observe(rows, { childList: true, subtree: true, characterData: true });
      for (const type of ['keydown', 'keyup']) {
        window.addEventListener(
          type,
          (e) => {
            if (e.key === 'w') window.keys[type] = performance.now();
          },
          true,
        );
      }
    });
    await tap(page, 'x'); // the ride begins, falling
    const rowNow = async () => (await find(page, '我'))?.row - PIPE_TOP;
    await until('a fall to row 11', async () => (await rowNow()) >= 11, 5000, 5);
    await page.keyboard.down('w');
    await page.waitForTimeout(160);
    await page.keyboard.up('w');
    await sees(page, '过关失败', 10000); // falls on to the bottom wall

    const { ticks, keys } = await page.evaluate(() => ({ ticks: window.ticks, keys: window.keys }));
    const steps = ticks.slice(1).map((s, i) => ({ t: s.t, d: s.row - ticks[i].row }));
    const rising = steps.map((s, i) => (s.d < 0 ? i : -1)).filter((i) => i >= 0);
    assert.ok(rising.length >= 2, JSON.stringify(steps));
    const [first, last] = [rising[0], rising.at(-1)];
    assert.equal(rising.length, last - first + 1, `one rise, no fall inside it: ${JSON.stringify(steps)}`);
    for (const s of steps.slice(first, last + 1)) assert.ok(s.d % 2 === 0, `two rows a tick: ${JSON.stringify(steps)}`);
    for (const s of [...steps.slice(0, first), ...steps.slice(last + 1)]) assert.ok(s.d > 0, JSON.stringify(steps));
    assert.ok(steps[first].t > keys.keydown, 'no rise before W');
    assert.ok(steps[last + 1].t > keys.keyup, 'the first fall comes after W is let go');
    assert.ok(steps.length - last - 1 >= 2, 'the player falls once W is let go');
    // No tick lingers: at most one rise per tick that can fit in the hold.
    const tick = Math.min(...steps.map((s, i) => (i ? s.t - steps[i - 1].t : Infinity)));
    const rows = steps.slice(first, last + 1).reduce((n, s) => n - s.d, 0);
    assert.ok(
      rows <= 2 * (Math.floor((keys.keyup - keys.keydown) / tick) + 1),
      `${rows} rows in ${keys.keyup - keys.keydown} ms`,
    );
  });

  test('a game that ends says so, and the page starts another', async () => {
    await page.reload();
    await sees(page, '请输入读档码');
    await page.keyboard.type('hhhhh', { delay: 20 }); // a bad code ends the game
    await tap(page, 'Enter');
    await until(
      'the end',
      () => page.$eval('#overlay', (e) => !e.hidden && e.textContent.includes('游戏已结束')),
      15000,
    );
    // How it ended, in words; the status is the log's.
    assert.match(await page.$eval('#overlay-text', (e) => e.textContent), /^游戏已结束\n/);
    assert.equal(events(server, 'end').at(-1)?.status, '1');
    await tap(page, 'Enter'); // the restart button has the focus
    await sees(page, '初始存档码:');
    assert.ok(await page.$eval('#overlay', (e) => e.hidden));
    await login(page);
  });

  test('a window under 60x30 cells says so; a larger one resizes the game', async () => {
    // Too small for the hub (54 columns wide): the game cannot show it and
    // says so, with the size the page tells, even where the page holds under
    // the 10 rows the server gives a game at least.
    for (const [width, height] of [
      [200, 250],
      [250, 90],
    ]) {
      // From a window that fits, so no notice of another size still stands.
      await page.setViewportSize({ width: 1100, height: 800 });
      await until('no notice', () => page.$eval('#too-small', (e) => e.hidden));
      await page.setViewportSize({ width, height });
      // The page may pass through other sizes before it settles (its font
      // steps down): the notice and the game agree, and stay so for 0.5 s.
      let last;
      let since;
      await until(`the game to tell the notice's size at ${width}×${height}`, async () => {
        const notice = await page.$eval(
          '#too-small',
          (e) => !e.hidden && e.textContent.includes('60×30') && e.textContent,
        );
        const screen = (await lines(page)).join('\n').trim();
        const size = notice && /(\d+)×(\d+),/.exec(notice).slice(1);
        const agree = size && new RegExp(`\\b${size[0]}\\D{1,5}${size[1]}\\b`).test(screen);
        if (!agree) since = undefined;
        else if (since === undefined || notice !== last?.notice) since = Date.now();
        last = { notice, screen };
        return since !== undefined && Date.now() - since >= 500;
      }).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(last)}`);
      });
    }
    await page.setViewportSize({ width: 1100, height: 800 });
    await until('no notice', () => page.$eval('#too-small', (e) => e.hidden));
    await sees(page, '冷知识'); // and goes on where it was
    assert.ok((await lines(page)).length >= 30);
  });
});

describe('a link that goes quiet without closing', () => {
  let server;
  let relay;
  let browser;
  before(async () => {
    server = await startServer(['--resume-grace', '60', '--allow-host', '127.0.0.1']);
    relay = await startRelay(Number(new URL(server.url).port));
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await relay?.close();
    await server?.stop();
  });

  test('says 连接不稳… soon, sends nothing typed then, comes back with the key typed before; the footer and the save time stay', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
    // When the page last heard from the server, and each status with the footer's height.
    await context.addInitScript(() => {
      window.heard = [];
      const Real = WebSocket;
      window.WebSocket = class extends Real {
        set onmessage(f) {
          super.onmessage = (e) => {
            window.heard.push(performance.now());
            return f?.(e);
          };
        }
        get onmessage() {
          return super.onmessage;
        }
      };
      window.states = [];
      addEventListener('DOMContentLoaded', () => {
        const status = document.getElementById('status');
        new MutationObserver(() =>
          window.states.push({
            t: performance.now(),
            text: status.textContent,
            footer: document.getElementById('controls').getBoundingClientRect().height,
          }),
        ).observe(status, { childList: true, characterData: true, subtree: true });
      });
    });
    const page = await context.newPage();
    await page.goto(relay.url);
    await login(page);
    await tap(page, '0'); // saved
    await sees(page, '修改已生效');
    const savedAt = await until('the time of the save', () => page.$eval('#saved-at', (e) => e.textContent));
    await until('the hub again', async () => !(await lines(page)).join('').includes('修改已生效'));
    const saved = Date.now();
    await startLevel1(page);
    await tap(page, 's');
    await reaches(page, [2, 1]);
    await sleep(Math.max(0, saved + 10000 - Date.now())); // reconnected 10 s after the save

    relay.stall();
    await tap(page, 's'); // into the dead link, before the page can know
    await until('连接不稳…', () => page.$eval('#status', (e) => e.textContent === '连接不稳…'), 10000);
    await tap(page, 's'); // not sent: it would be a move on the player's screen only later
    await until('the page back', async () => (await page.$eval('#status', (e) => e.textContent)) === '已连接', 20000);
    await settles(page, [3, 1], 'the key typed before the notice, once; none typed after it');
    assert.equal(await page.$eval('#saved-at', (e) => e.textContent), savedAt);

    const { heard, states } = await page.evaluate(() => ({ heard: window.heard, states: window.states }));
    const shaky = states.find((s) => s.text === '连接不稳…');
    const lastWord = heard.filter((t) => t < shaky.t).at(-1);
    assert.ok(shaky.t - lastWord <= 4000, `连接不稳… ${Math.round(shaky.t - lastWord)} ms after the last word`);
    const said = states.map((s) => s.text).filter((t, i, all) => t !== all[i - 1]);
    assert.deepEqual(said.slice(-4), ['已连接', '连接不稳…', '连接中断', '已连接']);
    // One line of 24 px, in every state.
    assert.ok(
      states.every((s) => s.footer === states[0].footer && s.footer < 48),
      `one line: ${JSON.stringify(states)}`,
    );
    await context.close();
  });
});

describe('the page and the host', () => {
  test('G opens the download page in a new tab of the browser; nothing runs on the server', async () => {
    // A stand-in opener first on the server's PATH says whether it ran.
    const stubs = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-opener-'));
    const ran = path.join(stubs, 'ran');
    fs.writeFileSync(path.join(stubs, 'xdg-open'), `#!/bin/sh\ntouch ${ran}\n`, { mode: 0o755 });
    // The game's site, here: it sees the new tab's request.
    const asked = [];
    const siteServer = http.createServer((req, res) => {
      asked.push(req.url);
      res.end('download');
    });
    await new Promise((r) => siteServer.listen(0, '127.0.0.1', r));
    const site = `http://127.0.0.1:${siteServer.address().port}`;
    const server = await startServer([], { env: { PATH: `${stubs}:${process.env.PATH}`, MZQ_SITE: site } });
    const browser = await launch();
    try {
      const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
      const page = await context.newPage();
      await page.goto(server.url);
      await login(page);
      const opened = context.waitForEvent('page', { timeout: 10000 });
      await tap(page, 'g');
      const tab = await opened;
      await tab.waitForURL(`${site}/mzq/down.html`);
      assert.equal(asked[0], '/mzq/down.html');
      await page.bringToFront();
      await tap(page, '9'); // the hub goes on
      await sees(page, '成就');
      await new Promise((r) => setTimeout(r, 500));
      assert.ok(!fs.existsSync(ran), 'the opener ran on the server');
    } finally {
      await browser.close();
      await server.stop();
      siteServer.close();
      fs.rmSync(stubs, { recursive: true, force: true });
    }
  });

  test('the overlay of a server shutdown claims no code the page does not keep', async () => {
    const server = await startServer();
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(server.url);
      await sees(page, '初始存档码:');
      server.child.kill('SIGTERM');
      await until('the overlay', () => page.$eval('#overlay', (e) => !e.hidden));
      const text = await page.$eval('#overlay-text', (e) => e.textContent);
      assert.match(text, /服务器正在关闭/);
      assert.doesNotMatch(text, /已保存/);
      assert.equal(await page.$eval('#code', (e) => e.textContent), '(还没有)');
    } finally {
      await browser.close();
      await server.stop();
    }
  });

  test('a name that resolves to the loopback address gets no game', async () => {
    const server = await startServer();
    const port = new URL(server.url).port;
    const browser = await launch(['--host-resolver-rules=MAP rebind.attacker.test 127.0.0.1']);
    try {
      const page = await browser.newPage();
      const res = await page.goto(`http://rebind.attacker.test:${port}/`);
      assert.equal(res.status(), 421);
      // Nor from a page of that name that opens the socket itself.
      const opened = await page.evaluate(
        (url) =>
          new Promise((resolve) => {
            const ws = new WebSocket(url);
            ws.onopen = () => resolve(true);
            ws.onerror = () => resolve(false);
          }),
        `ws://rebind.attacker.test:${port}/ws`,
      );
      assert.equal(opened, false);
      assert.equal(events(server, 'start').length, 0);
      assert.ok(events(server, 'refused').some((e) => e.reason === 'host'));
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});

describe('the recording of the game just played', () => {
  // The screen as text, each row's right end trimmed, no blank rows below.
  const text = (rows) => {
    const out = rows.map((r) => r.replace(/\u00a0/g, ' ').trimEnd());
    while (out.length && out.at(-1) === '') out.pop();
    return out;
  };

  test("下载录像 gives a recording that replays headless to the game's end, and its asciicast; no other page gets them", async () => {
    const server = await startServer();
    const browser = await launch();
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-downloads-'));
    // A page of another site that knows the address.
    const foreign = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<a id="l" href="${decodeURIComponent(req.url.slice(1))}">go</a>`);
    });
    await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
    try {
      const context = await browser.newContext({ viewport: { width: 1100, height: 800 }, acceptDownloads: true });
      const page = await context.newPage();
      await page.goto(server.url);
      const code = await login(page);
      await tap(page, '9');
      await sees(page, '按任意键返回首页');
      await page.waitForTimeout(300);
      const shown = await lines(page);
      const last = text(shown);
      assert.equal(await page.$eval('#recording', (e) => e.hidden), true, 'nothing on offer while the game runs');
      await hold(page, ['Control', 'c'], () =>
        until('the end', () => page.$eval('#overlay', (e) => !e.hidden && e.textContent.includes('下载录像'))),
      );
      assert.match(await page.$eval('#overlay-text', (e) => e.textContent), /^你按下了Ctrl\+C,游戏结束\n/);
      assert.match(await page.$eval('#recording', (e) => !e.hidden && e.textContent), /下载录像/);

      const fetched = async (kind) => {
        const download = page.waitForEvent('download', { timeout: 20000 });
        await page.click(`#recording button[data-kind="${kind}"]`);
        const d = await download;
        assert.match(d.suggestedFilename(), new RegExp(`^mzq-\\d{8}-\\d{6}\\.${kind}$`));
        const file = path.join(tmp, d.suggestedFilename());
        await d.saveAs(file);
        return file;
      };
      const rec = await fetched('rec');
      const replayed = execFileSync(gameBinary, ['--replay', rec, '--headless'], { cwd: tmp, encoding: 'utf8' });
      const [screen, tail] = replayed.split(/^(?=save code: )/m);
      assert.deepEqual(text(screen.split('\n')), last, 'the replay ends on the screen the page showed');
      assert.match(tail, new RegExp(`^save code: ${code}$`, 'm'));

      const cast = fs
        .readFileSync(await fetched('cast'), 'utf8')
        .trim()
        .split('\n')
        .map((l) => JSON.parse(l));
      // The size the page had at the start, then each change of it, to the page's own.
      const sizes = [...fs.readFileSync(rec, 'utf8').matchAll(/^\d+ size (\d+) (\d+)$/gm)].map(
        (m) => `${m[1]}x${m[2]}`,
      );
      assert.equal(`${cast[0].version} ${cast[0].width}x${cast[0].height}`, `2 ${sizes[0]}`);
      const changes = (list) => list.filter((size, i) => size !== list[i - 1]);
      const resized = cast.filter((e) => e[1] === 'r').map((e) => e[2]);
      assert.deepEqual(changes([sizes[0], ...resized]), changes(sizes));
      assert.equal(Number(sizes.at(-1).split('x')[1]), shown.length, "the page's own size");
      assert.match(cast[0].title, /咕噜迷阵记/);
      for (const e of cast.slice(1))
        assert.ok(typeof e[0] === 'number' && ['o', 'r'].includes(e[1]) && typeof e[2] === 'string');
      assert.ok(cast.slice(1).join('').includes('成就'), "the game's screens are in it");

      // Another site's page, with the address, and this page with a wrong id: nothing.
      const id = await page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((r) => r.name)
          .find((n) => n.includes('/recording/')),
      );
      // With the game's token, for a proxy that sends each token to its own server.
      assert.match(id, /\/recording\/[0-9a-f]{32}\.(rec|cast)\?token=[\w-]{22,}$/);
      const other = await context.newPage();
      const target = encodeURIComponent(id.replace(/\.cast$/, '.rec'));
      await other.goto(`http://127.0.0.1:${foreign.address().port}/${target}`);
      const [response] = await Promise.all([other.waitForNavigation(), other.click('#l')]);
      assert.equal(response.status(), 403);
      assert.doesNotMatch(await other.content(), /mzq recording/);
      const wrong = await page.evaluate(async () => (await fetch(`/recording/${'0'.repeat(32)}.rec`)).status);
      assert.equal(wrong, 404);
      assert.ok(events(server, 'refused').some((e) => e.reason === 'recording-origin'));

      // The next game played: the last one's is no longer on offer.
      await page.bringToFront();
      await page.click('#restart');
      await login(page);
      assert.equal(await page.$eval('#recording', (e) => e.hidden), true);
    } finally {
      await browser.close();
      await server.stop();
      foreign.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    }
  });

  test('a recording the game cut at its size cap is said to be cut, and downloads named so', async () => {
    const server = await startServer([], { game: fixture('probe.mjs') });
    const browser = await launch();
    try {
      const context = await browser.newContext({ viewport: { width: 1100, height: 800 }, acceptDownloads: true });
      const page = await context.newPage();
      await page.goto(server.url);
      await sees(page, 'SIZE');
      await tap(page, 'C'); // the probe cuts its recording, as the game does at its cap
      await sees(page, 'GOT "C"');
      await tap(page, 'q');
      await until('the end', () => page.$eval('#overlay', (e) => !e.hidden && e.textContent.includes('下载录像')));
      assert.match(await page.$eval('#overlay-text', (e) => e.textContent), /录像达到了大小上限/);
      const download = page.waitForEvent('download', { timeout: 20000 });
      await page.click('#recording button[data-kind="rec"]');
      assert.match((await download).suggestedFilename(), /^mzq-\d{8}-\d{6}-cut\.rec$/);
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});
