// Held keys over ssh: the ssh client in kitty on a virtual X display, keys
// pressed and released by xdotool, the screen read by kitty's remote
// control. The kitty keyboard protocol passes through ssh and the door both
// ways (the game's query, kitty's answer, presses and releases), so a W
// held in level 8 lifts the jetpack as it does in kitty at home.
//   MZQ_BUILD=build-dir MZQ_WEB_GAME=build-dir/mzq node --test tests/ssh/kitty.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { sleep, until } from '../../web/test/helpers.mjs';
import { missing, startDoor } from './harness.mjs';

const BUILD = path.resolve(process.env.MZQ_BUILD ?? 'build');
const have = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const why = missing() ?? ['kitty', 'Xvfb', 'xdotool'].find((t) => !have(t))?.replace(/^/, 'no ') ?? null;

// Xvfb on a display it picks itself, said on a pipe.
function startX() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let said = '';
    x.stdio[3].on('data', (d) => {
      said += d;
      if (said.includes('\n')) resolve({ x, display: `:${said.trim()}` });
    });
    x.once('exit', () => reject(new Error('no X display could be started')));
  });
}

class Kitty {
  static async start(argv) {
    const k = new Kitty();
    k.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-ssh-kitty-'));
    k.sock = path.join(k.dir, 'kitty.sock');
    const { x, display } = await startX();
    k.xvfb = x;
    k.env = { ...process.env, DISPLAY: display, LIBGL_ALWAYS_SOFTWARE: '1', LANG: 'C.UTF-8' };
    delete k.env.TMUX;
    k.kitty = spawn(
      'kitty',
      [
        ...['-o', 'allow_remote_control=yes', '--listen-on', `unix:${k.sock}`, '-o', 'font_size=9'],
        ...['-o', 'remember_window_size=no', '-o', 'initial_window_width=110c', '-o', 'initial_window_height=42c'],
        ...argv,
      ],
      { env: k.env, stdio: 'ignore' },
    );
    // kitty renders in software here: its window may take long to come.
    await until(
      'a kitty window focused',
      () => {
        const win = spawnSync('xdotool', ['search', '--class', 'kitty'], { env: k.env, encoding: 'utf8' }).stdout.split(
          /\s+/,
        )[0];
        if (!win) return false;
        return spawnSync('xdotool', ['windowfocus', '--sync', win], { env: k.env, timeout: 30000 }).status === 0;
      },
      60000,
      100,
    );
    return k;
  }

  // The screen's text, asked of kitty on its remote-control socket directly:
  // a few milliseconds, fast enough to see level 8's frames.
  screen() {
    const request = {
      cmd: 'get-text',
      version: [0, 26, 0],
      no_response: false,
      payload: { match: null, extent: 'screen', ansi: false },
    };
    return new Promise((resolve) => {
      const c = net.connect(this.sock);
      let reply = '';
      c.setEncoding('utf8');
      c.on('connect', () => c.write(`\x1bP@kitty-cmd${JSON.stringify(request)}\x1b\\`));
      c.on('data', (x) => {
        reply += x;
        if (!reply.endsWith('\x1b\\')) return;
        c.destroy();
        try {
          const body = JSON.parse(reply.slice('\x1bP@kitty-cmd'.length, -2));
          resolve(body.ok ? (body.data ?? '') : '');
        } catch {
          resolve('');
        }
      });
      c.on('error', () => resolve(''));
    });
  }

  sees(text, timeoutMs = 30000) {
    let last = '';
    return until(
      `${text} in kitty`,
      async () => (last = await this.screen()).includes(text) && last,
      timeoutMs,
      100,
    ).catch((e) => {
      e.message += `\n--- the screen ---\n${last}`;
      throw e;
    });
  }

  // The window's title, as kitty lists it.
  title() {
    const r = spawnSync('kitty', ['@', '--to', `unix:${this.sock}`, 'ls'], { env: this.env, encoding: 'utf8' });
    try {
      return JSON.parse(r.stdout)[0].tabs[0].windows[0].title;
    } catch {
      return '';
    }
  }

  xdotool(...args) {
    execFileSync('xdotool', args, { env: this.env });
  }

  key(...keys) {
    for (const k of keys) this.xdotool('key', k);
  }

  type(text) {
    this.xdotool('type', '--delay', '40', text);
    this.key('Return');
  }

  close() {
    this.kitty?.kill('SIGTERM');
    this.xvfb?.kill('SIGTERM');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The row of the player and its jetpack (喷我) in level 8's pipe, which
// starts on the third row, under the stage's message and the mileage.
const PIPE_TOP = 2;
const jetRow = (s) => s.split('\n').findIndex((l, i) => i >= PIPE_TOP && l.includes('喷我'));

// From the hub: level 8 in debug mode 3, the ride started with W held;
// the rows the jetpack was seen on, and the row it started on.
async function rideWithW(k) {
  k.key('c');
  await k.sees('控制台(请输入指令)');
  k.type('/test2-8-3');
  await k.sees('返回:Okay');
  k.key('x');
  await k.sees('控制台(请输入指令)');
  k.type('/exit');
  await k.sees('冷知识');
  k.key('2');
  await k.sees('第八关:计算小能手(冒险中)');
  k.key('4');
  await k.sees('你来到了一个管道中', 20000);
  k.key('ctrl+z');
  const start = jetRow(await k.sees('累计里程:248'));
  assert.ok(start > 2, `the jetpack on row ${start}`);
  await sleep(300);
  const rows = [];
  k.xdotool('keydown', 'w');
  try {
    k.key('x'); // the ride starts
    const end = Date.now() + 3000;
    while (Date.now() < end && !rows.some((r) => r >= 0 && r <= PIPE_TOP + 1)) {
      rows.push(jetRow(await k.screen()));
      await sleep(10);
    }
  } finally {
    k.xdotool('keyup', 'w');
  }
  return { start, seen: rows.filter((r) => r >= 0) };
}

// Held from the ride's start: it rises at once and never sinks (a terminal
// that only repeats presses lets it fall in the repeat delay).
function rises({ start, seen }, what) {
  console.log(`the jetpack's rows, W held, ${what}: ${seen.join(' ')}`);
  assert.ok(
    seen.some((r) => r < start),
    `never rose: ${seen}`,
  );
  assert.ok(
    seen.every((r) => r <= start),
    `sank: ${seen}`,
  );
}

describe('the ssh door in kitty', { skip: why ?? false }, () => {
  let d;
  const kitties = [];
  before(async () => {
    d = await startDoor({ build: BUILD, serverArgs: ['--resume-grace', '60'] });
  });
  after(async () => {
    for (const k of kitties) k.close();
    await d?.stop();
  });

  test('a W held in level 8 lifts the jetpack; so it does in the game taken back in another kitty', async () => {
    const k = await Kitty.start(['ssh', '-tt', ...d.sshArgs()]);
    kitties.push(k);
    await k.sees('让别人观看这一局吗');
    k.type('n');
    const fresh = /初始存档码:(\S{5})/.exec(await k.sees('初始存档码:'))?.[1];
    await until('the code drawn whole', async () => (/初始存档码:(\S{5})/.exec(await k.screen()) ?? [])[1]);
    k.type(/初始存档码:(\S{5})/.exec(await k.screen())?.[1] ?? fresh);
    await k.sees('是否允许游戏访问您的网络');
    k.type('0');
    await k.sees('冷知识');
    rises(await rideWithW(k), 'the first kitty');
    await k.sees('按任意键返回首页');
    const code = /恢复码 ([a-z2-9]{5}-[a-z2-9]{5})/.exec(k.title())?.[1];
    assert.ok(code, k.title());
    // The first kitty goes (its ssh with it); another takes the game back.
    k.close();
    await until('the game away', () => d.server.lines.some((l) => l.includes('event=away')), 20000);
    const again = await Kitty.start(['ssh', '-tt', ...d.sshArgs([], { command: ['resume', code] })]);
    kitties.push(again);
    await again.sees('按任意键返回首页');
    again.key('x');
    await again.sees('冷知识');
    rises(await rideWithW(again), 'taken back');
  });
});
