// The ssh door against the game in a local pty: the time from a key to its
// echo at the command console's prompt, and level 8's frame period, once
// through `ssh -tt` (Debian's sshd with the installed config, the door, the
// web server, the game's pty) and once in a pty of the game's own (as the
// server starts it), as a ratio. Goals: the echo within 1.2 times the
// pty's, the frame period's p99 within 55 ms.
//
//   node bench/ssh.mjs [--build build] [--samples 100] [--frames 200]
//
// As root (the harness's mount namespace), with a build whose web
// component installs (cmake --install BUILD --component web).
import { spawn } from 'node:child_process';
import path from 'node:path';

import { Game } from '../web/lib/game.mjs';
import { repoRoot, sleep, until } from '../web/test/helpers.mjs';
import { Screen } from '../web/test/screen.mjs';
import { missing, startDoor } from '../tests/ssh/harness.mjs';

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : def;
};
const BUILD = path.resolve(opt('--build', path.join(repoRoot, 'build')));
const SAMPLES = Number(opt('--samples', '100'));
const FRAMES = Number(opt('--frames', '200'));
const COLS = 80;
const ROWS = 24;
const SYNC_END = '\x1b[?2026l';
// The terminal's controls in the output, where a letter is no echo.
const CSI = /\x1b\[[0-9;?<>=:]*[ -/]*[@-~]|\x1b[^[]/g;

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const summary = (xs) => `median ${pct(xs, 50).toFixed(2)} ms, p99 ${pct(xs, 99).toFixed(2)} ms`;

// A player's end of a game: write(bytes), a screen, and each chunk's time.
function player(write, onData) {
  const p = { screen: new Screen(COLS, ROWS), write, chunks: [], listeners: new Set() };
  onData((chunk) => {
    const at = performance.now();
    p.screen.feed(chunk);
    for (const l of p.listeners) l(chunk.toString('latin1'), at);
  });
  p.sees = (text, ms = 20000) => until(`"${text}"`, () => p.screen.text().includes(text), ms);
  p.next = (test) =>
    new Promise((resolve) => {
      const l = (text, at) => {
        if (!test(text)) return;
        p.listeners.delete(l);
        resolve(at);
      };
      p.listeners.add(l);
    });
  return p;
}

// The fresh game to the console's prompt; then the letters' echoes there.
async function echoes(p) {
  const code = await until('the fresh code', () => /初始存档码:(\S{5})/.exec(p.screen.text())?.[1]);
  p.write(`${code}\r`);
  await p.sees('是否允许游戏访问您的网络');
  p.write('0\r');
  await p.sees('冷知识');
  p.write('c');
  await p.sees('控制台(请输入指令)');
  const times = [];
  for (let i = 0; i < SAMPLES; ++i) {
    const letter = 'abcdefghij'[i % 10];
    const echoed = p.next((t) => t.replace(CSI, '').includes(letter));
    const sent = performance.now();
    p.write(letter);
    times.push((await echoed) - sent);
    const erased = p.next(() => true);
    p.write('\x7f');
    await erased;
    await sleep(20);
  }
  p.write('/exit\r');
  await p.sees('冷知识');
  return times;
}

// From the hub: level 8 in debug mode 3; rides until FRAMES periods
// between the frames' ends are had.
async function frames(p) {
  const periods = [];
  while (periods.length < FRAMES) {
    // Debug mode 3 again for each ride: the mode lasts one ride.
    p.write('c');
    await p.sees('控制台(请输入指令)');
    p.write('/test2-8-3\r');
    await p.sees('已打开2-8的调试模式3');
    p.write('x');
    await until('the prompt again', () => !p.screen.text().includes('已打开2-8的调试模式3'));
    p.write('/exit\r');
    await p.sees('冷知识');
    p.write('2');
    await p.sees('第八关:计算小能手(冒险中)');
    p.write('4');
    await p.sees('你来到了一个管道中', 20000);
    p.write('\x1a'); // Ctrl+Z skips the story
    await p.sees('累计里程:248');
    await sleep(300);
    const ends = [];
    const seen = (text, at) => {
      if (text.includes(SYNC_END)) ends.push(at);
    };
    p.listeners.add(seen);
    p.write('x');
    // Without W the player sinks onto the bottom wall within nine frames
    // (as bench/level8.py rides): the stretch debug mode 3 starts at.
    await until('the ride over', () => p.screen.text().includes('按任意键返回首页'), 60000);
    p.listeners.delete(seen);
    // The first frames are the ride's start; the last its end's screen.
    periods.push(...ends.slice(2, -1).map((t, k) => t - ends[k + 1]));
    p.write('x');
    await p.sees('冷知识');
  }
  return periods;
}

async function local() {
  const game = await Game.start({
    binary: path.join(BUILD, 'mzq'),
    notices: path.join(repoRoot, 'strings'),
    cols: COLS,
    rows: ROWS,
  });
  const p = player(
    (b) => game.write(Buffer.from(b, 'latin1')),
    (f) => game.on('data', f),
  );
  const e = await echoes(p);
  const f = await frames(p);
  game.stop();
  return { e, f };
}

async function overSsh(d) {
  const ssh = spawn('ssh', ['-tt', ...d.sshArgs()], { stdio: ['pipe', 'pipe', 'ignore'] });
  const p = player(
    (b) => ssh.stdin.write(Buffer.from(b, 'latin1')),
    (f) => ssh.stdout.on('data', f),
  );
  const e = await echoes(p);
  const f = await frames(p);
  ssh.kill('SIGTERM');
  return { e, f };
}

const why = missing();
if (why) {
  console.error(`bench/ssh.mjs: ${why}`);
  process.exit(2);
}
const d = await startDoor({ build: BUILD });
try {
  const pty = await local();
  const ssh = await overSsh(d);
  console.log(`key to echo, local pty, ${pty.e.length} keys: ${summary(pty.e)}`);
  console.log(`key to echo, over ssh, ${ssh.e.length} keys: ${summary(ssh.e)}`);
  console.log(`ratio of the medians: ${(pct(ssh.e, 50) / pct(pty.e, 50)).toFixed(2)} (goal <= 1.2)`);
  console.log(`level 8 frame period, local pty, ${pty.f.length} frames: ${summary(pty.f)}`);
  console.log(`level 8 frame period, over ssh, ${ssh.f.length} frames: ${summary(ssh.f)} (goal p99 <= 55 ms)`);
} finally {
  await d.stop();
}
