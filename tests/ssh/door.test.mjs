// Playing over ssh, as a player does: `ssh -t -p PORT mzq@HOST` in a
// terminal (tmux), through the game's own sshd with its installed config,
// into a game of the running web server's (harness.mjs); and what the door
// refuses, each with what the player sees.
//   MZQ_BUILD=build-dir MZQ_WEB_GAME=build-dir/mzq node --test tests/ssh/door.test.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { events, Player, sleep, until, webDir } from '../../web/test/helpers.mjs';
import { answerWatch, freePort, login, missing, MZQ_ID, NOBODY, OTHER, startDoor, Term } from './harness.mjs';

const BUILD = path.resolve(process.env.MZQ_BUILD ?? 'build');
// The server's own WebSocket package, for mzq-ssh's side of the door.
const WebSocket = createRequire(path.join(webDir, 'package.json'))('ws');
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
    d = await startDoor({
      build: BUILD,
      serverArgs: ['--resume-grace', String(GRACE), '--drain', '20', '--metrics', '127.0.0.1:0'],
    });
  });
  after(async () => {
    for (const t of terms) t.close();
    await d?.stop();
  });

  test('systemd-analyze verifies the installed mzq-sshd.service and rates its exposure 3.0 or lower; sshd takes its config', () => {
    const unit = path.join(d.prefix, 'lib', 'systemd', 'system', 'mzq-sshd.service');
    assert.match(
      fs.readFileSync(unit, 'utf8'),
      new RegExp(`^ExecStart=/usr/sbin/sshd -D -f ${d.prefix}/etc/mzq/sshd_config$`, 'm'),
    );
    const verify = spawnSync('systemd-analyze', ['verify', unit], { encoding: 'utf8' });
    assert.equal(verify.status, 0, verify.stdout + verify.stderr);
    const security = spawnSync('systemd-analyze', ['security', '--offline=yes', unit], { encoding: 'utf8' }).stdout;
    const score = Number(/Overall exposure level for mzq-sshd\.service: (\d+\.\d+)/.exec(security)?.[1]);
    console.log(`systemd-analyze security: ${score}`);
    assert.ok(score <= 3.0, security);
    // The installed config names the installed launcher, and no subsystem.
    const config = fs.readFileSync(path.join(d.prefix, 'etc', 'mzq', 'sshd_config'), 'utf8');
    assert.match(config, new RegExp(`^ForceCommand ${d.launcher}$`, 'm'));
    assert.doesNotMatch(config, /^\s*Subsystem/im);
  });

  test('the first question: y lists the game for watching once past its login, the title counts who watches', async () => {
    const t = term();
    const lobby = async () => JSON.parse((await httpGet(`${d.server.url}watch.json`)).body);
    await login(t, 'y');
    const [game] = await until('the game in the lobby', async () => (await lobby()).length === 1 && (await lobby()));
    const spectator = new WebSocket(`${d.server.url.replace('http:', 'ws:')}watch/${game.id}`, {
      origin: d.server.origin,
    });
    spectator.on('error', () => {});
    try {
      await until('the title counts the spectator', () => t.title().includes('1 人在观看'));
    } finally {
      spectator.terminate();
    }
    t.keys('C-c');
    await t.exited();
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
    // The metrics count it by its door.
    const metrics = /metrics on (\S+)/.exec(d.server.lines.find((l) => l.includes('metrics on')))[1];
    const text = (await httpGet(metrics)).body;
    assert.match(text, /^mzq_door_games\{door="ssh"\} 1$/m);
    assert.match(text, /^mzq_door_games\{door="web"\} 0$/m);
    assert.match(text, /^mzq_door_game_starts_total\{door="ssh"\} [1-9]/m);
    // The window resized: the game's terminal is, and its recording says so.
    t.resize(120, 40);
    await sleep(1000);
    assert.equal(t.modes(), 'alternate=1 cursor=0');
    t.keys('C-c');
    assert.equal(await t.exited(), 0);
    assert.equal(t.modes(), 'alternate=0 cursor=1');
    const s = t.screen();
    assert.match(s, new RegExp(`最后的存档码:${saved.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
    const link = /https:\/\/mzq\.example\.org(\/recording\/[0-9a-f]{32}\.rec)/.exec(s)?.[1];
    assert.ok(link, s);
    // The link, fetched as curl fetches it.
    const got = await httpGet(`${d.server.origin}${link}`);
    assert.equal(got.status, 200);
    assert.match(got.body, /^\d+ size 100 32$/m);
    assert.match(got.body, /^\d+ size 120 40$/m);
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
  // A local port forwarded through the door by `flag` (-L or -D): what a
  // request to the web server's own port through it gets.
  async function throughTunnel(flag, forwarding) {
    const local = await freePort();
    // What the client says of a refused channel is below ERROR.
    const ssh = spawn('ssh', ['-o', 'LogLevel=INFO', ...d.sshArgs(['-N', flag, forwarding(local)])], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let err = '';
    ssh.stderr.on('data', (x) => (err += x));
    try {
      await until('the tunnel listening', async () => {
        const c = net.connect(local, '127.0.0.1');
        return new Promise((r) => c.once('connect', () => r(c.destroy() || true)).once('error', () => r(false)));
      });
      const web = new URL(d.server.url);
      const curl =
        flag === '-D' ? ['--socks5-hostname', `127.0.0.1:${local}`, d.server.url] : [`http://127.0.0.1:${local}/`];
      const r = spawnSync('curl', ['-sS', '-m', '10', '-H', `Host: ${web.host}`, ...curl], { encoding: 'utf8' });
      await sleep(300);
      return { status: r.status, out: r.stdout + r.stderr + err };
    } finally {
      ssh.kill('SIGTERM');
    }
  }

  test('the hostile table: each is refused, and the player is told so', async () => {
    const web = new URL(d.server.url);
    const marker = path.join(d.top, 'ran');
    const scpTo = path.join(d.top, 'copied');
    const scp = (extra) => {
      const r = spawnSync(
        'scp',
        [
          ...extra,
          ...['-F', '/dev/null', '-P', String(d.port), '-o', 'StrictHostKeyChecking=no'],
          ...['-o', 'UserKnownHostsFile=/dev/null', '-o', 'BatchMode=yes'],
          'mzq@127.0.0.1:/etc/hostname',
          scpTo,
        ],
        { encoding: 'utf8', timeout: 60000 },
      );
      return { status: r.status, out: r.stdout + r.stderr };
    };
    const rows = [
      // [what the player tries, what it gets, what the player sees]
      [
        '-L to the server on loopback',
        () => throughTunnel('-L', (p) => `${p}:127.0.0.1:${web.port}`),
        null,
        /open failed/,
      ],
      [
        '-D, a SOCKS proxy',
        () => throughTunnel('-D', (p) => String(p)),
        null,
        /open failed|administratively prohibited/,
      ],
      [
        '-R',
        () => d.ssh(['-N', '-o', 'ExitOnForwardFailure=yes', '-R', '0:127.0.0.1:9']),
        255,
        /remote port forwarding failed/,
      ],
      ['-W', () => d.ssh(['-W', `127.0.0.1:${web.port}`]), 255, /stdio forwarding failed/],
      ['-s sftp', () => d.ssh(['-s'], { command: ['sftp'] }), 255, /subsystem request failed/],
      ['scp (over sftp)', () => scp([]), 255, /Connection closed|subsystem/],
      ['scp -O (a command)', () => scp(['-O']), 1, new RegExp(NO_TTY)],
      ['ssh mzq@h /bin/sh', () => d.ssh([], { command: ['/bin/sh'] }), 1, new RegExp(NO_TTY)],
      ['a command, never run', () => d.ssh([], { command: ['touch', marker] }), 1, new RegExp(NO_TTY)],
      [
        "-t '; id'",
        () => d.ssh(['-tt'], { command: ['; id'] }),
        1,
        /这里只能玩游戏:不带命令连接,或者用 ssh -t -p \d+ mzq@\S+ resume CODE/,
      ],
      ['-T', () => d.ssh(['-T']), 1, new RegExp(NO_TTY)],
      ['root@', () => d.ssh(['-T'], { user: 'root' }), 255, /Permission denied/],
      [`${OTHER}@, an account with an empty password`, () => d.ssh(['-T'], { user: OTHER }), 255, /Permission denied/],
      [
        'SetEnv LD_PRELOAD (and LANG, which passes)',
        () => d.ssh(['-T', '-o', 'SetEnv=LD_PRELOAD=/nonexistent/preload.so LANG=en_US.UTF-8']),
        1,
        /^Please connect with ssh -t: there is only the game here, and it needs a terminal\.\s*$/,
      ],
    ];
    const seen = [];
    for (const [what, tryIt, status, says] of rows) {
      const r = await tryIt();
      seen.push(`${what}: ${r.status} ${r.out.trim().split('\n').at(-1)}`);
      if (status !== null) assert.equal(r.status, status, `${what}: ${r.out}`);
      else assert.notEqual(r.status, 0, `${what}: ${r.out}`);
      assert.match(r.out, says, what);
      assert.doesNotMatch(r.out, /uid=\d+/, what);
    }
    console.log(seen.join('\n'));
    assert.ok(!fs.existsSync(marker), 'the command ran');
    assert.ok(!fs.existsSync(scpTo), 'scp copied');
    // su to the account gets the launcher, which plays only under sshd.
    // A local user's su keeps its environment: a client address made up.
    const su = d.inside('su', ['mzq', '-c', 'id'], {
      env: { ...process.env, SSH_CONNECTION: '192.0.2.1 1234 127.0.0.1 2222' },
    });
    assert.equal(su.status, 1, su.stdout + su.stderr);
    assert.match(su.stderr, /这个账户只用于通过 ssh 玩游戏/);
    assert.doesNotMatch(su.stdout, /uid=/);
  });

  test('20 connections that never log in take no more than their share: another address still gets in', async () => {
    const held = [];
    for (let i = 0; i < 20; ++i) {
      const c = net.connect(d.port, '127.0.0.1');
      const s = { c, banner: false, closed: false };
      c.on('data', (x) => (s.banner ||= x.toString().startsWith('SSH-2.0')));
      c.on('error', () => {});
      c.on('close', () => (s.closed = true));
      held.push(s);
    }
    try {
      await until('sshd to answer them all', () => held.every((s) => s.banner || s.closed), 15000);
      const answered = held.filter((s) => s.banner && !s.closed).length;
      console.log(`unauthenticated connections answered: ${answered} of 20`);
      assert.ok(answered <= 4, `${answered} answered`);
      const other = d.ssh(['-T', '-b', '127.0.0.2']);
      assert.equal(other.status, 1, other.out);
      assert.match(other.out, new RegExp(NO_TTY));
    } finally {
      for (const s of held) s.c.destroy();
    }
  });

  test('ssh -N, a connection with no game, is dropped after the timeout', async () => {
    const started = Date.now();
    const ssh = spawn('ssh', d.sshArgs(['-N']), { stdio: 'ignore' });
    // Held for good without the timeout: the test says so rather than hang.
    const held = setTimeout(() => ssh.kill('SIGKILL'), 90000);
    const status = await new Promise((r) => ssh.once('exit', (code, signal) => r(signal ?? code)));
    clearTimeout(held);
    const secs = (Date.now() - started) / 1000;
    console.log(`ssh -N dropped after ${secs.toFixed(1)} s (status ${status})`);
    assert.equal(status, 255);
    assert.ok(secs >= 9, `${secs} s`);
  });

  test('a fifth game from one address is refused in words; so is a game past max-sessions, counted with a page', async () => {
    const four = [0, 1, 2, 3].map(() => term());
    for (const t of four) {
      await answerWatch(t);
      await t.sees('初始存档码');
    }
    const fifth = term();
    await fifth.sees('同一地址同时进行的游戏已达上限(4局),请先结束其他游戏。');
    assert.equal(await fifth.exited(), 1);
    for (const t of four) t.keys('C-c');
    for (const t of four) assert.equal(await t.exited(), 0);
    // max-sessions = 1 by a reload; a page's game holds it.
    fs.writeFileSync(d.conf, `${d.confText}max-sessions = 1\n`);
    const reloads = events(d.server, 'reload').length;
    d.server.child.kill('SIGHUP');
    await until('the reload', () => events(d.server, 'reload').length > reloads);
    const page = new Player(d.server);
    try {
      await page.message('session');
      const r = d.ssh(['-tt'], { env: { LANG: 'zh_TW.UTF-8' }, lang: 'zh_TW.UTF-8' });
      assert.equal(r.status, 1, r.out);
      assert.match(r.out, /伺服器已滿:同時進行的遊戲已達上限\(1局\),請稍後再試。/);
    } finally {
      await page.close();
      fs.writeFileSync(d.conf, d.confText);
      d.server.child.kill('SIGHUP');
      await until('the reload back', () => events(d.server, 'reload').length > reloads + 1);
    }
  });

  test('a game taken back through the door is told the kitty keyboard flags its game pushed', async () => {
    // mzq-ssh's side of the door, as a terminal with the protocol: it
    // answers the game's queries (CSI ? u, then the flags it took).
    const open = (query) => {
      const ws = new WebSocket(`ws://door/door?${query}`, { createConnection: () => net.connect(d.door) });
      const got = { control: [], text: '' };
      let flags = 0;
      ws.on('message', (data, isBinary) => {
        if (!isBinary) return got.control.push(JSON.parse(data.toString()));
        got.text += data.toString('latin1');
        for (const m of data.toString('latin1').matchAll(/\x1b\[(\?|>|<)(\d*)u/g)) {
          if (m[1] === '>') flags = Number(m[2]);
          if (m[1] === '?') ws.send(Buffer.from(`\x1b[?${flags}u`));
        }
      });
      return { ws, got, opened: new Promise((r) => ws.once('open', r)) };
    };
    const first = open('cols=80&rows=24&addr=192.0.2.7&lang=zh-CN');
    await until('the game pushed its flags', () => first.got.text.includes('\x1b[>11u'));
    const code = first.got.control.find((m) => m.type === 'door')?.code;
    assert.ok(code);
    first.ws.terminate();
    await until('the game away', () => events(d.server, 'away').some((e) => e.addr === '192.0.2.7'));
    const back = open(`resume=${code}&addr=192.0.2.7`);
    await until('its screen', () => back.got.control.some((m) => m.type === 'resumed'));
    assert.deepEqual(back.got.control[0], { type: 'door', keyboard: 11 });
    back.ws.close(4002); // left for good: no grace
    await until('the game ended', () => events(d.server, 'end').some((e) => e.addr === '192.0.2.7'), 20000);
  });

  test('the door opens to the group mzq only, not to another local user', () => {
    const tryDoor = (ids) =>
      spawnSync(
        'setpriv',
        [
          ...ids,
          '--clear-groups',
          process.execPath,
          '-e',
          `require('net').connect(${JSON.stringify(d.door)})` +
            `.on('connect', () => { console.log('connected'); process.exit(0); })` +
            `.on('error', (e) => { console.log(e.code); process.exit(0); });`,
        ],
        { encoding: 'utf8' },
      ).stdout.trim();
    assert.equal(tryDoor([`--reuid=${NOBODY}`, `--regid=${NOBODY}`]), 'EACCES');
    assert.equal(tryDoor([`--reuid=${NOBODY}`, `--regid=${MZQ_ID}`]), 'connected');
  });

  // Last: the server goes.
  test('SIGTERM: the ssh player is told, a new one refused, the game ended after the drain; then the server is down', async () => {
    const t = term();
    await login(t);
    d.server.child.kill('SIGTERM');
    await t.sees('服务器即将重新启动:这一局最多还能继续');
    const late = d.ssh(['-tt']);
    assert.equal(late.status, 1, late.out);
    assert.match(late.out, /服务器正在重新启动,请稍候/);
    await t.sees('服务器正在重新启动,这一局已结束。', 60000);
    assert.equal(await t.exited(), 0);
    assert.equal(t.modes(), 'alternate=0 cursor=1');
    await d.server.exited;
    const down = d.ssh(['-tt']);
    assert.equal(down.status, 1, down.out);
    assert.match(down.out, /游戏服务器没有在运行,请稍后再试。/);
  });
});

describe('the server gone under an ssh game', { skip: why ?? false }, () => {
  let d;
  let t;
  before(async () => {
    d = await startDoor({ build: BUILD, serverArgs: ['--resume-grace', String(GRACE)] });
  });
  after(async () => {
    t?.close();
    await d?.stop();
  });

  test('a server that takes the connection and never answers (stopped) is told as down, not waited for', () => {
    d.server.child.kill('SIGSTOP');
    try {
      const r = d.ssh(['-tt']);
      assert.equal(r.status, 1, r.out);
      assert.match(r.out, /游戏服务器没有在运行,请稍后再试。/);
    } finally {
      d.server.child.kill('SIGCONT');
    }
  });

  test('killed outright: the player is told, given the terminal back and the code, and the launcher exits 1', async () => {
    t = new Term(['ssh', '-tt', ...d.sshArgs()]);
    await login(t);
    assert.equal(t.modes(), 'alternate=1 cursor=0');
    d.server.child.kill('SIGKILL');
    await t.sees('与游戏服务器的连接断开了。');
    assert.equal(await t.exited(), 1);
    assert.equal(t.modes(), 'alternate=0 cursor=1');
  });
});

describe('an idle ssh game', { skip: why ?? false }, () => {
  let d;
  let t;
  before(async () => {
    d = await startDoor({ build: BUILD, serverArgs: ['--idle-timeout', '3'] });
  });
  after(async () => {
    t?.close();
    await d?.stop();
  });

  test("ends after the idle timeout, as a page's does, and the player is told why", async () => {
    t = new Term(['ssh', '-tt', ...d.sshArgs()]);
    await answerWatch(t);
    await t.sees('初始存档码');
    await t.sees('长时间没有操作,游戏已结束。', 30000);
    assert.equal(await t.exited(), 0);
    assert.equal(t.modes(), 'alternate=0 cursor=1');
    assert.equal(events(d.server, 'end').at(-1).reason, 'idle');
  });
});
