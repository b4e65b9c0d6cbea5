// Playing over ssh, as a player does: `ssh -t -p PORT mzq@HOST` in a
// terminal (tmux), through the game's own sshd with its installed config,
// into a game of the running web server's (harness.mjs); and what the door
// refuses, each with what the player sees.
//   MZQ_BUILD=build-dir MZQ_WEB_GAME=build-dir/mzq node --test tests/ssh/door.test.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { events, Player, sleep, until } from '../../web/test/helpers.mjs';
import { freePort, login, missing, NOBODY, OTHER, startDoor, Term } from './harness.mjs';

const BUILD = path.resolve(process.env.MZQ_BUILD ?? 'build');
const why = missing();
const GRACE = 60;

const NO_TTY = '请用 ssh -t 连接';
const httpGet = (url, headers = {}) =>
  new Promise((resolve, reject) => {
    http
      .get(url, { headers }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      })
      .on('error', reject);
  });

describe('the ssh door', { skip: why ?? false }, () => {
  let d;
  const terms = [];
  const term = (extra = [], opts = {}) => {
    const t = new Term(['ssh', '-tt', ...d.sshArgs(extra, opts)], opts);
    terms.push(t);
    return t;
  };
  before(async () => {
    d = await startDoor({ build: BUILD, serverArgs: ['--resume-grace', String(GRACE), '--drain', '20'] });
  });
  after(async () => {
    for (const t of terms) t.close();
    await d?.stop();
  });

  test('a player logs in to the hub, saves, and is given the save code and the recording', async () => {
    const t = term();
    await login(t);
    // The resume code is in the window's title all along.
    const code = /恢复码 ([a-z2-9]{5}-[a-z2-9]{5})/.exec(t.title())?.[1];
    assert.ok(code, t.title());
    t.type('0');
    const saved = /修改已生效:(\S{5})/.exec(await t.sees(/修改已生效:\S{5}/))[1];
    await t.sees('冷知识');
    t.keys('C-c');
    assert.equal(await t.exited(), 0);
    const s = t.screen();
    assert.match(s, new RegExp(`最后的存档码:${saved.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    const link = /https:\/\/mzq\.example\.org(\/recording\/[0-9a-f]{32}\.rec)/.exec(s)?.[1];
    assert.ok(link, s);
    // The link, fetched as curl fetches it.
    const got = await httpGet(`${d.server.origin}${link}`);
    assert.equal(got.status, 200);
    assert.ok(got.body.length > 0);
    // The start and end are the server's, labelled by the door.
    const start = events(d.server, 'start').at(-1);
    assert.equal(start.door, 'ssh');
    assert.equal(start.addr, '127.0.0.1');
  });

  test('LANG=en_US.UTF-8 gives the game and the door in English', async () => {
    const t = term([], { env: { LANG: 'en_US.UTF-8' } });
    await login(t);
    assert.match(t.title(), /resume code [a-z2-9]{5}-[a-z2-9]{5}/);
    t.keys('C-c');
    assert.equal(await t.exited(), 0);
    assert.match(t.screen(), /This game's recording .*: https:\/\/mzq\.example\.org\/recording\/[0-9a-f]{32}\.rec/);
  });

  test('a game whose client was killed mid-level is taken back by its code with the same screen; a wrong or stale code is refused', async () => {
    const t = term();
    await login(t);
    t.type('1');
    const before = await t.sees('第一关');
    const code = /恢复码 (\S+)/.exec(t.title())[1];
    t.kill();
    assert.equal(await t.exited(), 137);
    await until('the game away', () => events(d.server, 'away').length > 0, 20000);
    const back = term([], { command: ['resume', code] });
    await back.sees('第一关');
    await sleep(500);
    const rows = (s) =>
      s
        .split('\n')
        .map((l) => l.trimEnd())
        .filter((l) => l && !l.startsWith('[exit'));
    assert.deepEqual(rows(back.screen()), rows(before));
    back.keys('C-c');
    assert.equal(await back.exited(), 0);
    // The game has ended: its code takes nothing back; nor does a made-up one.
    for (const c of [code, 'abcde-fghjk']) {
      const r = d.ssh(['-tt'], { command: ['resume', c] });
      assert.equal(r.status, 1, r.out);
      assert.match(r.out, /没有这一局可以回到/);
    }
  });
});
