// The page's input in a real Chromium as the players who will come have it:
// an input method left on, a phone's touch screen and keyboard, the keys
// Chrome keeps for itself.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  cell,
  find,
  freshCode,
  hold,
  launch,
  login,
  PIPE_TOP,
  reaches,
  sees,
  settles,
  startLevel1,
  tap,
} from './browser.mjs';
import { sleep, startServer, until } from './helpers.mjs';

// The physical key, the key an input method reports, the key code of its
// release, and Shift, for each character typed.
const US_SHIFTED = { '%': 'Digit5', '#': 'Digit3' };
function physical(ch) {
  if (ch === '\r') return { code: 'Enter', key: 'Enter', vk: 13, shift: false };
  if (US_SHIFTED[ch]) return { code: US_SHIFTED[ch], key: ch, vk: 48 + Number(US_SHIFTED[ch].at(-1)), shift: true };
  if (/[0-9]/.test(ch)) return { code: `Digit${ch}`, key: ch, vk: ch.charCodeAt(0), shift: false };
  const up = ch.toUpperCase();
  return { code: `Key${up}`, key: ch, vk: up.charCodeAt(0), shift: ch !== ch.toLowerCase() };
}

// A key as Chromium gives it to a page with a pinyin input method on: a
// keydown "Process" with keyCode 229, the composition, then (later, when
// `up` is called) the keyup of the plain key.
async function imeDown(cdp, ch) {
  const k = physical(ch);
  const modifiers = k.shift ? 8 : 0;
  await cdp.send('Input.dispatchKeyEvent', {
    type: 'rawKeyDown',
    key: 'Process',
    code: k.code,
    windowsVirtualKeyCode: 229,
    nativeVirtualKeyCode: 229,
    modifiers,
  });
  if (ch !== '\r') await cdp.send('Input.imeSetComposition', { text: ch, selectionStart: 1, selectionEnd: 1 });
  return () =>
    cdp.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key: k.key,
      code: k.code,
      windowsVirtualKeyCode: k.vk,
      modifiers,
    });
}

async function imeType(cdp, text) {
  for (const ch of text) {
    const up = await imeDown(cdp, ch);
    await sleep(30);
    await up();
  }
}

// The page's messages to the game, as text.
const spySocket = () => {
  const decoder = new TextDecoder();
  window.sent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    window.sent.push(typeof data === 'string' ? data : decoder.decode(data));
    return send.call(this, data);
  };
  window.locked = [];
  const lock = navigator.keyboard?.lock;
  if (lock) {
    navigator.keyboard.lock = function (keys) {
      window.locked.push(keys);
      return lock.call(this, keys);
    };
  }
};

// A server and a Chromium for the tests of one group.
function serverAndBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.stop();
  });
  return env;
}

describe('the page with an input method on and the keys Chrome keeps', () => {
  const env = serverAndBrowser();

  test('an input method: the code typed through it logs in; a key moves the player at once, and only once', async () => {
    const page = await env.browser.newPage({ viewport: { width: 1100, height: 800 } });
    await page.goto(env.server.url);
    const cdp = await page.context().newCDPSession(page);
    await sees(page, '初始存档码:');
    // "%" is Shift with the 5, and a coin character; a "5" would be a bad code
    // and end the game.
    await imeType(cdp, '%0000\r');
    await sees(page, '是否允许游戏访问您的网络');
    await imeType(cdp, '0\r');
    await sees(page, '冷知识');

    await startLevel1(page);
    const up = await imeDown(cdp, 's');
    await reaches(page, [2, 1]); // before the key comes up
    await up();
    // A key that is not the game's (xterm.js's own) would commit a pending
    // composition: nothing is pending.
    await tap(page, ' ');
    await sleep(300);
    assert.deepEqual(await cell(page), [2, 1], 'the composition is never delivered');
    await tap(page, 's');
    await reaches(page, [3, 1]);
    await sleep(300);
    assert.deepEqual(await cell(page), [3, 1], 'the next key moves once');
    await page.close();
  });

  test('Alt stands for the Ctrl keys Chrome keeps; fullscreen takes the keyboard lock; leaving a game asks first', async () => {
    const context = await env.browser.newContext({ viewport: { width: 1100, height: 800 } });
    await context.addInitScript(spySocket);
    const page = await context.newPage();
    // Before any key, nothing is lost: the page closes without asking.
    await page.goto(env.server.url);
    await sees(page, '初始存档码:');
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.type());
      d.dismiss();
    });
    await login(page);

    // The letter's events, without the modifier keys' own.
    const chordOf = async (modifier, letter) => {
      await page.evaluate(() => {
        window.sent = [];
      });
      await hold(page, [modifier], () => tap(page, letter));
      // On a loaded machine the page may send later than it is told: wait
      // for the letter's release, then a little for anything stray after it.
      const release = new RegExp(`\\x1b\\[${letter.charCodeAt(0)};\\d+:3u`);
      await until(`${modifier}+${letter} sent`, () =>
        page.evaluate(() => window.sent.join('')).then((s) => release.test(s)),
      );
      await sleep(100);
      const sent = await page.evaluate(() => window.sent.join(''));
      return sent.match(/\x1b\[\d+[;:\d]*u/g).filter((s) => !/^\x1b\[574\d\d/.test(s));
    };
    for (const letter of 'wasdnt') {
      const code = letter.charCodeAt(0);
      assert.deepEqual(await chordOf('Control', letter), [`\x1b[${code};5u`, `\x1b[${code};5:3u`], `Ctrl+${letter}`);
      assert.deepEqual(await chordOf('Alt', letter), [`\x1b[${code};5u`, `\x1b[${code};5:3u`], `Alt+${letter}`);
    }
    assert.match(await page.$eval('#hint', (e) => e.textContent), /Alt\+W.*Ctrl\+W/);

    await page.click('#fullscreen');
    await until('the keyboard lock', () =>
      page.evaluate(() => !!document.fullscreenElement && document.body.dataset.keyboardLock === 'on'),
    );
    const locked = await page.evaluate(() => window.locked.at(-1));
    for (const key of ['KeyW', 'KeyN', 'KeyT']) assert.ok(locked.includes(key), key);
    assert.ok(!locked.includes('Escape'), 'Escape still leaves fullscreen');
    await page.evaluate(() => document.exitFullscreen());
    await until('fullscreen left', () =>
      page.evaluate(() => !document.fullscreenElement && document.body.dataset.keyboardLock === 'off'),
    );

    await page.close({ runBeforeUnload: true });
    await until('the question', () => dialogs.includes('beforeunload'));
    assert.ok(!page.isClosed(), 'the page stays when the player says no');
    await sees(page, '冷知识');

    // A page where nothing has been played closes without a question.
    const fresh = await context.newPage();
    await fresh.goto(env.server.url);
    await sees(fresh, '初始存档码:');
    let asked = false;
    fresh.on('dialog', (d) => {
      asked = true;
      d.dismiss();
    });
    await fresh.close({ runBeforeUnload: true });
    await until('the fresh page to close', () => fresh.isClosed());
    assert.equal(asked, false);
    await context.close();
  });
});

describe('the save code under the terminal', () => {
  const env = serverAndBrowser();

  const withCode = () => {
    localStorage.setItem('mzq.saveCode', 'K#b%9');
    localStorage.setItem('mzq.savedAt', String(new Date(2026, 11, 24, 21, 5, 9).getTime()));
  };

  test('shows when it was saved; the copy button puts it on the clipboard, or selects it where the page may not', async () => {
    const allowed = await env.browser.newContext({ viewport: { width: 1100, height: 800 } });
    await allowed.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.origin });
    await allowed.addInitScript(withCode);
    const page = await allowed.newPage();
    await page.goto(env.server.url);
    assert.equal(await page.$eval('#saved-at', (e) => e.textContent), '保存于 2026-12-24 21:05:09');
    await page.click('#copy-code');
    await until('the clipboard', async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'K#b%9');
    await allowed.close();

    const refused = await env.browser.newContext({ viewport: { width: 1100, height: 800 } });
    await refused.addInitScript(withCode);
    await refused.addInitScript(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('not allowed', 'NotAllowedError'));
    });
    const other = await refused.newPage();
    await other.goto(env.server.url);
    await other.click('#copy-code');
    await until('the code selected', () => other.evaluate(() => getSelection().toString() === 'K#b%9'));
    assert.match(await other.$eval('#notice', (e) => e.textContent), /Ctrl\+C/);
    await refused.close();
  });
});

describe('the page on a phone held sideways', () => {
  const env = serverAndBrowser();
  let context;
  let page;
  let cdp;
  before(async () => {
    context = await env.browser.newContext({ viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true });
    await context.addInitScript(spySocket);
    page = await context.newPage();
    await page.goto(env.server.url);
    cdp = await context.newCDPSession(page);
  });

  const centre = async (selector) => {
    const box = await page.locator(selector).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const pad = (code, ctrl = false) =>
    `#pad button[data-code="${code}"]${ctrl ? '[data-ctrl="1"]' : ':not([data-ctrl])'}:not(.pad-letters *)`;
  const letter = (l) => `#pad .pad-letters button[data-code="Key${l}"]`;
  // Fingers down on the pad's buttons until `done`, then lifted.
  async function touch(selectors, done = () => sleep(60)) {
    const touchPoints = [];
    for (const [i, s] of selectors.entries())
      touchPoints.push({ ...(typeof s === 'string' ? await centre(s) : s), id: i + 1 });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints });
    try {
      await done();
    } finally {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    }
  }
  // The phone's keyboard: text into the field, no key events, as Android
  // gives it; the field is empty after each.
  async function phoneType(text, enter = true) {
    await page.focus('#phone-input');
    await page.keyboard.insertText(text);
    assert.equal(await page.$eval('#phone-input', (e) => e.value), '', 'the field empties');
    if (enter) await page.keyboard.press('Enter');
  }
  const intoLevel1 = async () => {
    await touch([pad('Digit1')]);
    await sees(page, '第一关:初探矩阵(冒险中)');
    await touch([pad('Digit4')]);
    await sees(page, '你重重摔落', 10000);
    await touch([pad('KeyZ', true)], () => sees(page, '按任意键继续游戏'));
    await phoneType('x', false);
    await sees(page, '尝试着使用W,A,S,D');
    await reaches(page, [1, 1]);
  };

  test('the 60x30 screen and the pad fit the screen, nothing scrolls; the phone keyboard logs in', async () => {
    await sees(page, '初始存档码:');
    const measure = () =>
      page.evaluate(() => {
        const row = document.querySelector('.xterm-rows > div');
        const term = document.querySelector('#terminal').getBoundingClientRect();
        const buttons = [...document.querySelectorAll('#pad button, #phone-input')]
          .map((b) => b.getBoundingClientRect())
          .filter((b) => b.width > 0); // shown
        const inside = buttons.every(
          (b) => b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight,
        );
        const apart = buttons.every(
          (b) => b.right <= term.left || b.left >= term.right || b.bottom <= term.top || b.top >= term.bottom,
        );
        const root = document.scrollingElement;
        return {
          rows: document.querySelectorAll('.xterm-rows > div').length,
          rowHeight: row.getBoundingClientRect().height,
          fontSize: parseFloat(getComputedStyle(row).fontSize),
          shown: buttons.length,
          inside,
          apart,
          scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth,
          action: getComputedStyle(document.querySelector('#screen')).touchAction,
          page: getComputedStyle(document.body).touchAction,
        };
      });
    const fit = await measure();
    assert.ok(fit.rows >= 30, `${fit.rows} rows`);
    assert.ok(fit.inside && fit.apart, 'every control on the screen, beside the terminal');
    assert.equal(fit.scrolls, false);
    assert.equal(fit.action, 'none');
    assert.equal(fit.page, 'manipulation', 'no zoom on a double tap');
    // The text as large as 30 rows in the screen's height allow: lines as
    // high as its letters, and the rows filling the height.
    assert.ok(fit.fontSize >= 0.95 * fit.rowHeight, JSON.stringify(fit));
    assert.ok(fit.rowHeight * 31 > 390, JSON.stringify(fit));
    await page.click('#letters-toggle');
    const letters = await measure();
    assert.ok(letters.inside && letters.apart && letters.shown > fit.shown, JSON.stringify(letters));
    await page.click('#letters-toggle');
    assert.ok(await page.$eval('#too-small', (e) => e.hidden), 'the page has its 60x30 cells');

    const code = await freshCode(page);
    // A slip put right with the phone keyboard's Backspace.
    await phoneType(`${code.slice(0, 4)}q`, false);
    await page.keyboard.press('Backspace');
    await phoneType(code.at(-1));
    await sees(page, '是否允许游戏访问您的网络');
    await touch([pad('Digit0')]);
    await touch([pad('Enter')]);
    await sees(page, '冷知识');
  });

  test('the letters: B leaves the chapter menu, and the moves come back in their place', async () => {
    await touch([pad('Digit1')]);
    await sees(page, '第一关:初探矩阵(冒险中)');
    assert.equal(await page.locator(letter('B')).isVisible(), false, 'one tap away, not in the way');
    await touch(['#letters-toggle']);
    await until('the letters', () => page.locator(letter('B')).isVisible());
    assert.equal(await page.locator(pad('KeyD')).isVisible(), false);
    await touch([letter('B')]);
    await sees(page, '冷知识');
    await touch(['#letters-toggle']);
    await until('the moves', () => page.locator(pad('KeyD')).isVisible());
  });

  test('two fingers on D and S make one chord step in level 1', async () => {
    await intoLevel1();
    // Together: D first (to the right), then S is blocked by the wall below.
    // One after the other, either order, would end elsewhere.
    await touch([pad('KeyD'), pad('KeyS')]);
    await reaches(page, [1, 2]);
    await sleep(300);
    assert.deepEqual(await cell(page), [1, 2]);
    await touch([pad('KeyZ', true)], () => sees(page, '冷知识'));
  });

  test('a pad D held walks the corridor as a held key does; a tap is one cell', async () => {
    await intoLevel1();
    await touch([pad('KeyD')], () => sleep(1500));
    const [row, col] = await cell(page);
    assert.ok(row === 1 && col >= 6, `at ${[row, col]} after D held 1.5 s`);
    await touch([pad('KeyA')]);
    await settles(page, [1, col - 1], 'one tap, one cell');
    await touch([pad('KeyZ', true)], () => sees(page, '冷知识'));
  });

  test("the pad's W and its Ctrl+W held together are one key to the game: pressed, repeated, released once", async () => {
    await page.evaluate(() => {
      window.sent.length = 0;
    });
    await touch([pad('KeyW'), pad('KeyW', true)]);
    await until('the release sent', () => page.evaluate(() => /\x1b\[119;\d+:3u/.test(window.sent.join(''))));
    await sleep(150);
    const sent = await page.evaluate(() => window.sent.join(''));
    const events = sent.match(/\x1b\[119(;\d+)?(:\d)?u/g) ?? [];
    const kind = (e) => /:(\d)u$/.exec(e)?.[1] ?? 'press';
    assert.deepEqual(events.map(kind), ['press', '2', '3'], JSON.stringify(events));

    // The same with the pad's W and the keyboard's.
    await page.focus('.xterm-helper-textarea');
    await page.evaluate(() => {
      window.sent.length = 0;
    });
    await touch([pad('KeyW')], () => tap(page, 'w'));
    await until('the release sent', () => page.evaluate(() => /\x1b\[119;\d+:3u/.test(window.sent.join(''))));
    await sleep(150);
    const both = (await page.evaluate(() => window.sent.join(''))).match(/\x1b\[119(;\d+)?(:\d)?u/g) ?? [];
    assert.deepEqual(both.map(kind), ['press', '2', '3'], JSON.stringify(both));
    await sees(page, '冷知识');
  });

  // What the page sent of W: its press and its releases (kitty key events).
  const sentOf = (code) =>
    page.evaluate((c) => window.sent.join('').match(new RegExp(`\\x1b\\[${c}(;\\d+)?(:\\d)?u`, 'g')) ?? [], code);
  const kindOf = (e) => /:(\d)u$/.exec(e)?.[1] ?? 'press';

  test('two fingers on one pad key: lifting one keeps it down, the last to lift releases it', async () => {
    await page.evaluate(() => {
      window.sent.length = 0;
    });
    const w = await centre(pad('KeyW'));
    const fingers = [
      { ...w, id: 1 },
      { x: w.x + 4, y: w.y + 4, id: 2 },
    ];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers });
    try {
      await until('the press sent', async () => (await sentOf(119)).length > 0);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [fingers[1]] });
      // A third finger's key after it: a release of W would have gone out before.
      await cdp.send('Input.dispatchTouchEvent', {
        type: 'touchStart',
        touchPoints: [fingers[1], { ...(await centre(pad('KeyD'))), id: 3 }],
      });
      await until("D's press sent", async () => (await sentOf(100)).length > 0);
      assert.deepEqual((await sentOf(119)).map(kindOf), ['press'], 'one finger still on W');
    } finally {
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    }
    await until("W's release sent", async () => (await sentOf(119)).map(kindOf).includes('3'));
    assert.deepEqual((await sentOf(119)).map(kindOf), ['press', '3']);
    await sees(page, '冷知识');
  });

  test('a key held as the window loses the keyboard is released', async () => {
    await page.focus('.xterm-helper-textarea');
    await page.evaluate(() => {
      window.sent.length = 0;
    });
    await page.keyboard.down('w');
    try {
      await until('the press sent', async () => (await sentOf(119)).length > 0);
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await until('the release sent', async () => (await sentOf(119)).map(kindOf).includes('3'));
      assert.deepEqual((await sentOf(119)).map(kindOf), ['press', '3']);
    } finally {
      await page.keyboard.up('w');
    }
    await sees(page, '冷知识');
  });

  test('in level 8, the pad W held lifts the jetpack while the finger is down; lifted, the player sinks', async () => {
    await phoneType('c', false);
    await sees(page, '控制台(请输入指令)');
    await phoneType('/test2-8-3');
    await sees(page, '已打开2-8的调试模式3');
    await phoneType('x', false);
    await sees(page, '控制台(请输入指令)');
    await phoneType('/exit');
    await sees(page, '冷知识');
    await touch([pad('Digit2')]);
    await sees(page, '关卡编号-4');
    await touch([pad('Digit4')]);
    await sees(page, '你来到了', 10000);
    await touch([pad('KeyZ', true)], () => sees(page, '累计里程:248'));
    await page.evaluate(() => {
      const rows = document.querySelector('.xterm-rows');
      window.path = [];
      new MutationObserver(() => {
        const i = [...rows.children].findIndex((r) => r.textContent.includes('我'));
        if (i >= 0 && i !== window.path.at(-1)?.row) window.path.push({ t: performance.now(), row: i });
      }).observe(rows, { childList: true, subtree: true, characterData: true });
    });
    const w = await centre(pad('KeyW'));
    await phoneType('x', false); // the ride begins, falling
    const rowNow = async () => (await find(page, '我'))?.row - PIPE_TOP;
    await until('a fall to row 11', async () => (await rowNow()) >= 11, 5000, 5);
    let downAt;
    let upAt;
    await touch([w], async () => {
      downAt = await page.evaluate(() => performance.now());
      await sleep(160);
      upAt = await page.evaluate(() => performance.now());
    });
    await sees(page, '过关失败', 10000);
    const path = await page.evaluate(() => window.path);
    // Each frame comes right after the sample it shows: those up to the
    // release show W held.
    const held = path.filter((p) => p.t > downAt && p.t <= upAt);
    const moves = (ps) => ps.slice(1).map((p, i) => p.row - ps[i].row);
    assert.ok(held.length >= 3, JSON.stringify({ downAt, upAt, path }));
    assert.ok(
      moves(held)
        .slice(1)
        .every((d) => d < 0),
      `rises while held: ${JSON.stringify(path)}`,
    );
    const afterUp = path.filter((p) => p.t > upAt + 120);
    assert.ok(afterUp.length >= 2 && moves(afterUp).every((d) => d > 0), `sinks once let go: ${JSON.stringify(path)}`);
  });

  test('held upright, the pad goes below the terminal, which keeps its 60x30 cells', async () => {
    await page.setViewportSize({ width: 390, height: 844 });
    await until('the new layout', () => page.$eval('#too-small', (e) => e.hidden));
    const where = await page.evaluate(() => {
      const term = document.querySelector('#terminal').getBoundingClientRect();
      const buttons = [...document.querySelectorAll('#pad button, #phone-input')]
        .map((b) => b.getBoundingClientRect())
        .filter((b) => b.width > 0);
      return {
        below: buttons.every(
          (b) => b.top >= term.bottom && b.bottom <= innerHeight && b.left >= 0 && b.right <= innerWidth,
        ),
        turn: getComputedStyle(document.querySelector('#turn')).display !== 'none',
        scrolls: document.scrollingElement.scrollHeight > innerHeight,
      };
    });
    assert.deepEqual(where, { below: true, turn: false, scrolls: false });
  });

  test('结束游戏 asks once, then ends the game as Ctrl+C does, says it ended from the page, and its recording is offered', async () => {
    await touch(['#end-game']);
    await until('the question', () => page.$eval('#end-game', (e) => e.textContent === '再按一次结束'));
    await sleep(300);
    assert.ok(await page.$eval('#overlay', (e) => e.hidden), 'one tap ends nothing');
    await touch(['#end-game']);
    await until('the end', () => page.$eval('#overlay', (e) => !e.hidden));
    const said = await page.$eval('#overlay-text', (e) => e.textContent);
    assert.match(said, /^你在页面上结束了游戏\n/);
    assert.doesNotMatch(said, /状态|130/, 'the status is for the log');
    assert.match(said, /下载录像/);
    assert.ok(await page.$eval('#recording', (e) => !e.hidden));
  });
});
