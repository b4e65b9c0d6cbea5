// Proved results in a real Chromium: a level cleared in the page is shown
// beside the terminal with its time, proved by its recording and on the
// board under the name typed, and its recording from the board replays to
// the same clear. What the server knows of a game comes from the game's
// events, in every edition: the level-8 metric counts each.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Edition } from '../../bench/editions.mjs';
import { cleanName } from '../lib/results/name.mjs';
import { hold, launch, lines, sees, tap } from './browser.mjs';
import { events, gameBinary, startServer, until } from './helpers.mjs';

// Level 1's story, typed as the level begins.
const FALL =
  '你重重摔落在地上,你环顾四周,发现自己身处在一个黑暗且潮湿的通道中 ' +
  '你不禁联想到这几天电视播报的人口失踪案件,警方目前没有找到任何线索 ' +
  '你根本记不清你是怎么来到这里的,不管如何,你打算先从这里出去 ' +
  '殊不知,你将会在这个亿--点都不坑的矩阵里找到一个惊天的秘密...... ';

const get = (url) =>
  new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (d) => {
          body += d;
        });
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', reject);
  });

const metric = async (url, name) => {
  const { body } = await get(url);
  return Number(new RegExp(`^${name} (\\S+)$`, 'm').exec(body)?.[1] ?? NaN);
};

// The player's cell in level 1's grid: the row under the hint, two columns a cell.
async function cell(page, me) {
  const rows = await lines(page);
  for (let r = 0; r < rows.length; ++r) {
    const i = rows[r].indexOf(me);
    if (i >= 0) return [r - 2, i / 2]; // the English glyph is two ASCII characters
  }
  return null;
}

async function login(page, ed) {
  let code = null;
  await until('the fresh code', async () => (code = ed.freshCode().exec((await lines(page)).join('\n'))?.[1]), 15000);
  await page.keyboard.type(code, { delay: 30 });
  await tap(page, 'Enter');
  await sees(page, ed.network());
  await tap(page, '0');
  await tap(page, 'Enter');
  await sees(page, ed.hub());
}

describe('proved results in Chromium', () => {
  let server;
  let browser;
  let dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-proved-'));
    server = await startServer([
      ...['--results-db', `sqlite:${path.join(dir, 'results.sqlite')}`, '--recordings-dir', dir],
      ...['--server-name', 'proving-ground', '--metrics', '127.0.0.1:0'],
    ]);
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('level 1 cleared in English: its time beside the terminal, on /results within 5 s under the name typed (inert), its recording replaying to the clear', async () => {
    const ed = new Edition('en');
    const context = await browser.newContext({
      locale: 'en-US',
      viewport: { width: 1100, height: 800 },
      acceptDownloads: true,
    });
    const page = await context.newPage();
    await page.addInitScript(() => {
      window.pwned = false;
    });
    await page.goto(server.url);
    assert.equal(await page.textContent('label[for="player-name"]'), ed.t('名字'));
    const typed = '<script>pwned=1</script>\u0007\u202eevil';
    await page.fill('#player-name', typed);
    await page.press('#player-name', 'Enter'); // kept, and the keys back to the game
    assert.equal(await page.inputValue('#player-name'), typed);
    assert.equal(await page.evaluate(() => localStorage.getItem('mzq.name')), typed);

    await login(page, ed);
    await tap(page, '1');
    await sees(page, ed.t('第一关:初探矩阵(冒险中)'));
    await tap(page, '4');
    await sees(page, ed.head(FALL), 10000);
    await hold(page, ['Control', 'z'], () => sees(page, ed.line('按任意键继续游戏\n')));
    await tap(page, 'x');
    await sees(page, ed.t('尝试着使用W,A,S,D控制角色进入大门吧!'));
    const me = ed.glyph('我');
    const step = { S: [1, 0], D: [0, 1], A: [0, -1] };
    let at = [1, 1];
    await until('the start cell', async () => JSON.stringify(await cell(page, me)) === JSON.stringify(at));
    // Into the door (it throws the player back, on normal), then the kick.
    for (const k of 'SSSDDDDDSDDSSAAASAAAASAAA') {
      await tap(page, k.toLowerCase());
      at = [at[0] + step[k][0], at[1] + step[k][1]];
      if (at[0] === 8 && at[1] === 1) at = [7, 5];
      const want = JSON.stringify(at);
      await until(`the player on ${want}`, async () => JSON.stringify(await cell(page, me)) === want, 10000);
    }
    await tap(page, 'a');

    // The page shows the time the game told, and then that its recording proved it.
    const row = '#splits tr.split.clear';
    await until('the clear beside the terminal', () => page.$(row), 15000);
    const shown = await page.$eval(row, (tr) => [...tr.cells].map((c) => c.textContent));
    const clear = await until('the proof in the log', () => events(server, 'proof')[0], 60000);
    assert.equal(clear.proved, 'yes', JSON.stringify(clear));
    const ms = Number(clear.ms);
    const secs = `${Math.floor(ms / 1000)}.${String(ms % 1000).padStart(3, '0')}`;
    assert.deepEqual(shown, ['1', ed.t('普通模式'), secs, secs]);
    await until('the proved mark', () => page.$(`${row} .time.proved`), 10000);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('mzq.best'))['1/normal']), ms);

    const board = await until(
      'the result on /results',
      async () => {
        const body = (await get(`${server.url}results?lang=en`)).body;
        return body.includes(secs) && body;
      },
      5000,
      100,
    );
    assert.ok(!board.includes('<script>pwned'), 'the name escaped');
    assert.ok(!/[\u0007\u202e]/.test(board), 'no control nor bidi override');

    // The game ends; its recording, held for the board's row, downloads from it.
    await page.keyboard.press('Control+c');
    await until('the game over', () => events(server, 'end').length === 1, 15000);
    await page.goto(`${server.url}results`);
    assert.equal(await page.evaluate(() => window.pwned), false);
    const nameCell = await page.$eval('tbody tr td bdi', (e) => e.textContent);
    assert.equal(nameCell, cleanName(typed));
    assert.ok(nameCell.startsWith('<script>'), nameCell);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[href$=".rec"]')]);
    const file = path.join(dir, 'downloaded.rec');
    await download.saveAs(file);
    const replayed = execFileSync(gameBinary, ['--replay', file, '--events'], { encoding: 'utf8', cwd: dir });
    assert.match(replayed, new RegExp(`^\\d+ clear chapter=1 level=1 difficulty=normal ms=${ms}$`, 'm'));
    const [result] = JSON.parse((await get(`${server.url}results.json`)).body);
    assert.equal(result.name, cleanName(typed));
    await context.close();
  });

  test('the level-8 metric counts an English game and a 繁體 one riding level 8', async () => {
    const metricsUrl = await until('the metrics address', () =>
      server.lines.map((l) => /metrics on (\S+)/.exec(l)?.[1]).find(Boolean),
    );
    const frames = () => metric(metricsUrl, 'mzq_level8_frame_period_seconds_count');
    for (const [locale, lang] of [
      ['en-US', 'en'],
      ['zh-TW', 'zh-TW'],
    ]) {
      const ed = new Edition(lang);
      const context = await browser.newContext({ locale, viewport: { width: 1100, height: 800 } });
      const page = await context.newPage();
      page.on('dialog', (d) => d.accept());
      await page.goto(server.url);
      await login(page, ed);
      await tap(page, 'c');
      await sees(page, ed.commandConsole());
      await page.keyboard.type('/test2-8-3', { delay: 20 });
      await tap(page, 'Enter');
      await sees(page, ed.debugMode(3));
      await tap(page, 'x');
      await sees(page, ed.commandConsole());
      await page.keyboard.type('/exit', { delay: 20 });
      await tap(page, 'Enter');
      await sees(page, ed.hub());
      await tap(page, '2');
      await sees(page, ed.level8InMenu());
      await tap(page, '4');
      await sees(page, ed.level8Story(), 10000);
      await hold(page, ['Control', 'z'], () => sees(page, ed.mileage(), 10000));
      const counted = await frames();
      await tap(page, 'x'); // the ride begins: a fall to the pipe's floor, 6 or 7 frames
      await until(`level 8's frames counted (${lang})`, async () => (await frames()) >= counted + 3, 20000, 100);
      await context.close();
    }
  });
});
