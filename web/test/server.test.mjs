// The server as the page and a hostile client see it: sessions, limits, assets.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { alive, events, fixture, Player, refusal, sleep, startServer, until, webDir } from './helpers.mjs';

const probe = fixture('probe.mjs');
const serverScript = path.join(webDir, 'server.mjs');

function get(server, rawPath, method = 'GET') {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve, reject) => {
    const req = http.request({ hostname, port, path: rawPath, method }, (res) => {
      let body = '';
      res.on('data', (d) => {
        body += d;
      });
      res.on('end', () => resolve({ status: res.statusCode, body, headers: res.headers }));
    });
    req.on('error', reject);
    req.end();
  });
}

describe('a game behind the socket', () => {
  let server;
  before(async () => {
    process.env.MZQ_TEST_SECRET = 'do-not-pass';
    server = await startServer(['--max-sessions', '2'], { game: probe });
  });
  after(() => server.stop());
  // A closed socket frees its place only when its game has ended; with a cap
  // of 2, the next test's players would otherwise be refused on a busy machine.
  afterEach(() =>
    until('every game to end', () => events(server, 'end').length === events(server, 'start').length, 10000),
  );

  test('starts in a pty of the page size with its own folder, the notices and a clean environment', async () => {
    const p = new Player(server, { cols: 90, rows: 33 });
    await p.sees('SIZE 90x33');
    assert.match(p.screen.text(), /TERM=xterm-256color LANG=C\.UTF-8 LC_ALL=C\.UTF-8 SECRET=$/m);
    assert.match(p.screen.text(), /NOTICES notice1\.mzq,notice2\.mzq/);
    assert.equal(server.sessionFolders().length, 1);
    await p.close();
  });

  test('resizes within bounds and ignores nonsense', async () => {
    const p = new Player(server, { query: 'cols=5&rows=9999' });
    await p.sees('SIZE 20x120');
    for (const [cols, rows, shown] of [
      [1000, 1000, 'SIZE 300x120'],
      [-5, 3, 'SIZE 20x10'],
      [100, 40, 'SIZE 100x40'],
      ['x', null, null],
    ]) {
      p.screen.clear();
      p.resize(cols, rows);
      if (shown) await p.sees(shown);
    }
    p.ws.send('not json');
    p.send('z');
    await p.sees('GOT "z"');
    assert.doesNotMatch(p.screen.text(), /SIZE/, 'a resize without numbers changes nothing');
    await p.close();
  });

  // The log comes over the server's output, the game over the socket: either
  // may come first. A new player's start and end, as the log tells them.
  const logged = (starts) => {
    const start = () => until('its start in the log', () => events(server, 'start')[starts]);
    return {
      start,
      end: async () => {
        const { session } = await start();
        return until('its end in the log', () => events(server, 'end').find((e) => e.session === session));
      },
    };
  };

  test('the saved code goes to the page; standard error stays off the socket', async () => {
    const log = logged(events(server, 'start').length);
    const p = new Player(server);
    await p.sees('SIZE');
    p.send('s');
    const told = await p.message('code');
    assert.deepEqual({ ...told, at: typeof told.at }, { type: 'code', code: 'ab1C9', at: 'number' });
    p.send('e');
    await p.sees('GOT "e"');
    p.send('q');
    const end = await p.message('end');
    assert.equal(end.status, 3);
    await until('the close', () => p.closed !== null);
    assert.doesNotMatch(p.screen.text(), /report for the operator/);
    const last = await log.end();
    assert.equal(last.status, '3');
    assert.match(last.stderr, /report for the operator/);
  });

  test('closing the page hangs up; a game that stays is killed with its children, and its folder goes', async () => {
    const log = logged(events(server, 'start').length);
    const p = new Player(server);
    await p.sees('SIZE');
    p.send('k');
    await p.sees('STUBBORN');
    const child = Number(/STUBBORN (\d+)/.exec(p.screen.text())[1]);
    const pid = Number((await log.start()).pid);
    assert.ok(alive(pid) && alive(child));
    await p.close();
    await sleep(1000);
    assert.ok(alive(pid), 'a hang-up is ignored for a few seconds');
    await until('the kill', () => !alive(pid) && !alive(child), 6000);
    await until('the folder to go', () => server.sessionFolders().length === 0);
    const end = await log.end(); // told a moment after the game is gone
    assert.equal(end.status, 'signal SIGKILL');
    assert.equal(end.reason, 'closed');
  });

  test('the connection over the cap gets a message; the others play on', async () => {
    const a = new Player(server);
    const b = new Player(server);
    await a.sees('SIZE');
    await b.sees('SIZE');
    const c = new Player(server);
    const { text, args } = await c.message('refused');
    assert.deepEqual({ text, args }, { text: '服务器已满:同时进行的游戏已达上限(%s局),请稍后再试。', args: [2] });
    await until('the close', () => c.closed === 1013);
    a.send('1');
    await a.sees('GOT "1"');
    await Promise.all([a.close(), b.close()]);
  });

  test('an oversized input message closes that connection only', async () => {
    const a = new Player(server);
    const b = new Player(server);
    await a.sees('SIZE');
    await b.sees('SIZE');
    a.send('x'.repeat(5000));
    await until('the close', () => a.closed === 1009);
    b.send('y');
    await b.sees('GOT "y"');
    await until('the big one to end', () => events(server, 'end').some((e) => e.reason === 'too-big'));
    await b.close();
  });

  test('input faster than a person types closes the connection', async () => {
    const a = new Player(server);
    await a.sees('SIZE');
    for (let i = 0; i < 1000; ++i) a.send('r');
    await until('the close', () => a.closed === 1008);
  });

  test('a game that stops reading while its page types on holds up no other game, and its end is seen', async () => {
    const a = new Player(server);
    await a.sees('SIZE');
    const pid = Number(events(server, 'start').at(-1).pid);
    const b = new Player(server);
    await b.sees('SIZE');
    const ended = events(server, 'end').length;
    process.kill(pid, 'SIGSTOP');
    // More than a pty holds, within the rates: the burst, then 16 KiB a second.
    const chunk = 'z'.repeat(2000);
    for (let i = 0; i < 30; ++i) a.send(chunk);
    for (let i = 0; i < 24; ++i) {
      await sleep(125);
      a.send(chunk);
    }
    b.send('y');
    await b.sees('GOT "y"', 5000);
    process.kill(pid, 'SIGKILL');
    await until('the stopped game to end', () => events(server, 'end').length === ended + 1, 5000);
    assert.ok(!alive(pid));
    await Promise.all([a.close(), b.close()]);
  });

  test('the WebSocket Origin must be the page host', async () => {
    for (const origin of ['http://evil.example', null, 'null']) {
      const p = new Player(server, { origin });
      await assert.rejects(p.opened, { status: 403 }, `origin ${origin}`);
    }
    const ok = new Player(server, { origin: server.origin.replace('http:', 'https:') });
    await ok.opened; // a TLS proxy in front changes the scheme only
    await ok.close();
  });

  test('only the page assets are served', async () => {
    for (const [target, status] of [
      ['/', 200],
      ['/app.js', 200],
      ['/vendor/xterm.mjs', 200],
      ['/../package.json', 404],
      ['/%2e%2e/package.json', 404],
      ['/vendor/..%2f..%2fpackage.json', 404],
      ['/%2e%2e%2f%2e%2e%2fetc%2fpasswd', 404],
      ['/public/app.js', 404],
      ['/vendor/', 404],
      ['/node_modules/ws/package.json', 404],
      ['//etc/passwd', 404],
      ['/server.mjs', 404],
      ['/app.js%00', 404],
    ]) {
      const res = await get(server, target);
      assert.equal(res.status, status, target);
      if (status === 404) assert.doesNotMatch(res.body, /root:|"name"|import /, target);
    }
    assert.equal((await get(server, '/', 'POST')).status, 405);
    assert.match((await get(server, '/')).headers['content-security-policy'], /default-src 'self'/);
  });

  test('a log line per session start and end, without the keys', () => {
    const log = server.lines.join('\n');
    const ends = events(server, 'end');
    assert.ok(ends.length >= 5);
    for (const e of ends) assert.ok(e.addr && e.duration && e.status && e.session, JSON.stringify(e));
    assert.equal(events(server, 'start').length, ends.length);
    assert.doesNotMatch(log, /GOT|"z"|"y"/);
  });
});

describe('idle games', () => {
  test('a player typing every 0.4 s plays on past the idle timeout; silence then ends the game', async () => {
    const server = await startServer(['--idle-timeout', '1'], { game: probe });
    try {
      const p = new Player(server);
      await p.sees('SIZE');
      const typingUntil = Date.now() + 3000;
      for (let i = 0; Date.now() < typingUntil; ++i) {
        p.send(String(i % 10));
        await sleep(400);
        assert.equal(
          p.control.find((m) => m.type === 'end'),
          undefined,
          `ended while typing, key ${i}`,
        );
      }
      const silent = Date.now();
      const end = await p.message('end', 10000);
      assert.equal(end.reason, 'idle');
      assert.ok(Date.now() - silent >= 600, 'not before the timeout');
      await until('the folder to go', () => server.sessionFolders().length === 0);
    } finally {
      await server.stop();
    }
  });
});

describe('the operator', () => {
  test('--allow-origin lets a page elsewhere connect', async () => {
    const server = await startServer(['--allow-origin', 'https://mzq.example.org'], { game: probe });
    try {
      const ok = new Player(server, { origin: 'https://mzq.example.org' });
      await ok.sees('SIZE');
      await ok.close();
      await assert.rejects(new Player(server, { origin: 'https://other.example.org' }).opened, { status: 403 });
    } finally {
      await server.stop();
    }
  });

  test('stopping the server ends every game and leaves no folder', async () => {
    const server = await startServer([], { game: probe });
    try {
      const players = [new Player(server), new Player(server)];
      for (const p of players) await p.sees('SIZE');
      players[0].send('k'); // one that ignores the hang-up
      await players[0].sees('STUBBORN');
      const pids = events(server, 'start').map((e) => Number(e.pid));
      server.child.kill('SIGTERM');
      await new Promise((r) => server.child.once('exit', r));
      assert.ok(!pids.some(alive));
      assert.deepEqual(server.sessionFolders(), []);
      for (const p of players) assert.equal((await p.message('end')).reason, 'shutdown');
    } finally {
      await server.stop();
    }
  });
});

describe('the command line', () => {
  test('bad options are a usage error: a message and status 2', () => {
    for (const args of [
      ['--port', 'x'],
      ['--max-sessions', '0'],
      ['--allow-origin', 'evil'],
      ['--resume-grace', '-1'],
      ['--resume-grace', '1e9'],
      ['--idle-timeout', '3000000'], // past a day: Node's timer would fire at once
      ['--idle-timeout', '86401'],
      ['--recording-ttl', '86401'],
      ['--max-recording', '0'],
      ['--max-games-per-address', '0'],
      ['--max-starts-per-address', '0'],
      ['--host', ''], // would bind every interface
      ['--trust-proxy', 'proxy.example.org'],
      ['--bogus'],
    ]) {
      const r = spawnSync(process.execPath, [serverScript, '--game', probe, ...args], { encoding: 'utf8' });
      assert.equal(r.status, 2, args.join(' '));
      assert.match(r.stderr, /^mzq web: .*\nusage:/, args.join(' '));
    }
  });

  test('a --recordings-dir that is no folder is refused at the start', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-test-'));
    try {
      const file = path.join(dir, 'file');
      fs.writeFileSync(file, '');
      for (const [given, why] of [
        [path.join(dir, 'none'), 'no such folder'],
        [file, 'not a folder'],
        [path.join(file, 'below'), 'not a folder'],
      ]) {
        const r = spawnSync(
          process.execPath,
          [serverScript, '--port', '0', '--game', probe, '--recordings-dir', given],
          {
            encoding: 'utf8',
            timeout: 60000,
          },
        );
        assert.equal(r.status, 2, given);
        assert.equal(r.stderr, `mzq web: --recordings-dir ${given}: ${why}\n`);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

// A raw request over TCP: the status line of the answer ('' when none came).
function raw(server, text, { timeoutMs = 3000 } = {}) {
  const { hostname, port } = new URL(server.url);
  return new Promise((resolve) => {
    const s = net.connect(Number(port), hostname);
    let got = Buffer.alloc(0);
    const done = () => {
      s.destroy();
      resolve(got.toString('latin1').split('\r\n')[0]);
    };
    s.on('data', (d) => {
      got = Buffer.concat([got, d]);
      if (got.includes('\r\n')) done();
    });
    s.on('error', done);
    s.on('close', done);
    s.setTimeout(timeoutMs, done);
    s.write(Buffer.from(text, 'latin1'));
  });
}

const upgrade = (target, host, extra = '') =>
  `GET ${target} HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n${extra}\r\n`;

// A fixed seed: the same requests every run.
function random(seed) {
  let x = seed;
  return (n) => {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    return x % n;
  };
}

describe('no request ends the server', () => {
  let server;
  let host;
  before(async () => {
    server = await startServer([], { game: probe });
    host = new URL(server.url).host;
  });
  after(() => server.stop());

  test('malformed targets are answered 400 and a game in progress goes on', async () => {
    const p = new Player(server);
    await p.sees('SIZE');
    for (const target of ['//[', 'http://[', 'http://a:99999/ws']) {
      assert.match(await raw(server, upgrade(target, host)), /^HTTP\/1\.1 400/, target);
    }
    p.send('a');
    await p.sees('GOT "a"');
    assert.equal((await get(server, '/')).status, 200);
    await p.close();
  });

  test('a fuzz of request lines and upgrade headers: the server answers and the game goes on', async () => {
    const p = new Player(server);
    await p.sees('SIZE');
    const pick = random(16);
    const bytes = (n) => Array.from({ length: n }, () => String.fromCharCode(pick(256))).join('');
    const parts = [
      '/',
      '/ws',
      '//',
      '[',
      ']',
      ':',
      '%',
      '?',
      '#',
      '@',
      'http://',
      '\\',
      '..',
      ':99999',
      '%zz',
      '\t',
      ' ',
    ];
    const word = () =>
      Array.from({ length: 1 + pick(6) }, () => (pick(4) ? parts[pick(parts.length)] : bytes(1 + pick(4)))).join('');
    const requests = [];
    for (let i = 0; i < 150; ++i) {
      const kind = pick(4);
      if (kind === 0) requests.push(`${bytes(1 + pick(40))}\r\n\r\n`);
      else if (kind === 1) requests.push(`GET ${word()} HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
      else if (kind === 2) requests.push(upgrade(`/ws${word()}`, host));
      else {
        const name = [
          'Host',
          'Origin',
          'Sec-WebSocket-Key',
          'Sec-WebSocket-Version',
          'Upgrade',
          'X-Forwarded-For',
          'Connection',
        ][pick(7)];
        requests.push(upgrade(pick(2) ? '/ws' : word(), host, `${name}: ${word()}\r\n`));
      }
    }
    for (let i = 0; i < requests.length; i += 15)
      await Promise.all(requests.slice(i, i + 15).map((r) => raw(server, r, { timeoutMs: 1000 })));
    assert.equal(server.child.exitCode, null, 'the server lives');
    p.send('b');
    await p.sees('GOT "b"');
    assert.equal((await get(server, '/')).status, 200);
    await p.close();
  });
});

describe('host names', () => {
  test('another Host is refused 421, pages and sockets alike, and starts no game; --allow-host lets it in', async () => {
    const server = await startServer(['--allow-host', 'mzq.example.org', '--max-games-per-address', '10'], {
      game: probe,
    });
    try {
      const port = new URL(server.url).port;
      for (const [host, served] of [
        ['evil.com', false],
        [`evil.com:${port}`, false],
        [`127.0.0.1:${Number(port) + 1}`, false],
        ['127.0.0.1', false], // port 80 is not this server's
        [`localhost:${port}`, true],
        [`[::1]:${port}`, true],
        [`127.0.0.1:${port}`, true],
        ['mzq.example.org', true],
        ['MZQ.example.org:443', true],
        ['mzq.example.org.', false], // another name to a browser
        [`127.0.0.1.:${port}`, false],
      ]) {
        const page = await raw(server, `GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
        assert.match(page, served ? /^HTTP\/1\.1 200/ : /^HTTP\/1\.1 421/, `page for ${host}`);
        const origin = `http://${host.toLowerCase()}`;
        const ws = await raw(server, upgrade('/ws', host, `Origin: ${origin}\r\n`));
        assert.match(ws, served ? /^HTTP\/1\.1 101/ : /^HTTP\/1\.1 421/, `socket for ${host}`);
      }
      const host = () => events(server, 'refused').filter((e) => e.reason === 'host').length;
      await until('every refusal in the log', () => host() >= 12);
      assert.equal(host(), 12);
      // The Origin of a page elsewhere, with a Host the server serves.
      assert.match(
        await raw(server, upgrade('/ws', `127.0.0.1:${port}`, 'Origin: http://evil.com\r\n')),
        /^HTTP\/1\.1 403/,
      );
    } finally {
      await server.stop();
    }
  });
});

describe('descriptors and a server that dies', () => {
  test('each game holds its own terminal and its standard error, nothing else', async () => {
    const server = await startServer();
    try {
      const players = [new Player(server), new Player(server), new Player(server)];
      await Promise.all(players.map((p) => p.sees('初始存档码:', 20000)));
      const pids = events(server, 'start').map((e) => Number(e.pid));
      const links = (pid) =>
        Object.fromEntries(
          fs.readdirSync(`/proc/${pid}/fd`).map((fd) => [fd, fs.readlinkSync(`/proc/${pid}/fd/${fd}`)]),
        );
      const servers = new Set(Object.values(links(server.child.pid)));
      const terminals = new Set();
      for (const pid of pids) {
        const fds = links(pid);
        assert.match(fds[0], /^\/dev\/pts\/\d+$/);
        assert.equal(fds[1], fds[0]);
        assert.match(fds[2], /^(pipe|socket):/);
        terminals.add(fds[0]);
        // Beyond these, only what the game opened itself (its resize pipe).
        for (const [fd, link] of Object.entries(fds)) {
          if (Number(fd) > 2) assert.ok(!servers.has(link) && !/ptmx|pts/.test(link), JSON.stringify(fds));
        }
      }
      assert.equal(terminals.size, 3, 'three terminals, one each');
      await Promise.all(players.map((p) => p.close()));
    } finally {
      await server.stop();
    }
  });

  test('kill -9 of the server: its games end within 2 s, and the next start sweeps their folders only', async () => {
    const server = await startServer();
    // A live server's folder (this process stands in for it) stays.
    const other = path.join(server.tmp, `mzq-web-${process.pid}-live`);
    fs.mkdirSync(other);
    try {
      const players = [new Player(server), new Player(server)];
      await Promise.all(players.map((p) => p.sees('初始存档码:', 20000)));
      const pids = events(server, 'start').map((e) => Number(e.pid));
      assert.equal(server.sessionFolders().length, 3);
      server.child.kill('SIGKILL');
      await server.exited;
      const killed = Date.now();
      await until('the games to end', () => !pids.some(alive), 5000);
      assert.ok(Date.now() - killed < 2000, `ended after ${Date.now() - killed} ms`);
      assert.equal(server.sessionFolders().length, 3, 'nobody removed them');
      const next = await startServer([], { tmp: server.tmp });
      try {
        assert.deepEqual(next.sessionFolders(), [path.basename(other)]);
        // Its two games' and its store, where their recordings grew.
        assert.ok(next.lines.some((l) => l.includes('removed 3 folder(s)')));
      } finally {
        await next.stop({ keep: true });
      }
    } finally {
      await server.stop();
    }
  });
});

describe('limits', () => {
  test('a game that cannot start for want of descriptors is told to the page and leaves nothing', async () => {
    const server = await startServer(['--max-connections', '1000', '--max-per-address', '1000'], {
      game: probe,
      wrap: ['prlimit', '--nofile=120:120', '--'],
    });
    const idle = [];
    try {
      const { hostname, port } = new URL(server.url);
      // Idle connections until the server has no descriptor left for one
      // more: it drops the rest. At once, since each has 10 s for its headers.
      let lastClose = 0;
      const tries = Array.from({ length: 200 }, () => {
        const s = net.connect(Number(port), hostname);
        s.on('error', () => {});
        s.once('close', () => {
          lastClose = Date.now();
        });
        return s;
      });
      await until('the connections past the descriptors dropped', () => lastClose && Date.now() - lastClose > 300);
      idle.push(...tries.filter((s) => !s.destroyed));
      assert.ok(idle.length < 150, 'the limit of 120 descriptors holds');
      // One descriptor more each time: the socket fits, then each step of a
      // start fails in turn (the notices, the pty, the watch, the process),
      // until a game starts. Each failure is told; the server lives through all.
      const refusals = new Set();
      for (let outcome; outcome !== 'game';) {
        assert.ok(idle.length > 0, 'a game started with no descriptor to spare');
        idle.pop().destroy();
        await sleep(100);
        const p = new Player(server);
        outcome = await Promise.race([
          p.message('refused').then((m) => m.text),
          p.sees('SIZE').then(() => 'game'),
          p.opened.then(
            () => new Promise(() => {}),
            () => 'no socket',
          ),
        ]).catch((e) => e.message);
        if (outcome !== 'game' && outcome !== 'no socket') refusals.add(outcome);
        p.ws.terminate();
      }
      assert.deepEqual([...refusals], ['服务器暂时无法开始新游戏,请稍后再试']);
      await until('a failure in the log', () => events(server, 'failed').length >= 1);
      assert.equal(server.child.exitCode, null, 'the server lives');
      const failed = new Set(events(server, 'failed').map((e) => e.error));
      for (const s of idle.splice(0)) s.destroy();
      // Removing a folder takes a descriptor too: it goes once there are some.
      await until('no folder', () => server.sessionFolders().length === 0);
      assert.ok(failed.has('EMFILE'), [...failed].join());
    } finally {
      for (const s of idle) s.destroy();
      await server.stop();
    }
  });

  test('the server runs at the hard limit of descriptors, and says how many games it allows when that is fewer than max-sessions', async () => {
    const cases = [
      // soft:hard, max-sessions, whether the log tells of too few descriptors
      { nofile: '40:90', sessions: 64, told: true },
      { nofile: '40:1000', sessions: 64, told: false },
      { nofile: '90:90', sessions: 10, told: false },
    ];
    for (const c of cases) {
      const server = await startServer(
        ['--max-sessions', String(c.sessions), '--max-games-per-address', '100', '--max-per-address', '200'],
        { game: probe, wrap: ['prlimit', `--nofile=${c.nofile}`, '--'] },
      );
      const players = [];
      try {
        const hard = c.nofile.split(':')[1];
        const limits = fs.readFileSync(`/proc/${server.child.pid}/limits`, 'utf8');
        assert.match(limits, new RegExp(`^Max open files\\s+${hard}\\s+${hard}\\s`, 'm'), c.nofile);
        const told = events(server, 'descriptors');
        assert.equal(told.length > 0, c.told, `${c.nofile}: ${server.lines.join('\n')}`);
        if (!c.told) continue;
        // As many games as it says do start, one at a time.
        const games = Number(told[0].games);
        assert.ok(games > 0 && games < c.sessions, told[0].games);
        for (let i = 0; i < games; ++i) {
          const p = new Player(server);
          players.push(p);
          await p.sees('SIZE');
        }
      } finally {
        for (const p of players) p.ws.terminate();
        await server.stop();
      }
    }
  });

  test('a reload raising max-sessions past what the descriptors allow says so, the games running counted', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-conf-'));
    const conf = path.join(dir, 'web.conf');
    fs.writeFileSync(conf, 'max-sessions = 4\n');
    const server = await startServer(['--config', conf], { game: probe, wrap: ['prlimit', '--nofile=90:90', '--'] });
    const players = [];
    try {
      for (let i = 0; i < 3; ++i) {
        players.push(new Player(server));
        await players.at(-1).sees('SIZE');
      }
      assert.equal(events(server, 'descriptors').length, 0);
      fs.writeFileSync(conf, 'max-sessions = 64\n');
      server.child.kill('SIGHUP');
      const told = await until('the descriptors told', () => events(server, 'descriptors')[0]);
      assert.equal(told.max_sessions, '64');
      // The room of a start with none, the three running among them (give
      // or take the one descriptor a first game's watch opens for good).
      const fresh = await startServer(['--max-sessions', '64'], {
        game: probe,
        wrap: ['prlimit', '--nofile=90:90', '--'],
      });
      try {
        // Its line comes after the one startServer waits for.
        const alone = Number((await until('its descriptors told', () => events(fresh, 'descriptors')[0])).games);
        assert.ok(Math.abs(Number(told.games) - alone) <= 1, `${told.games} beside ${alone}`);
      } finally {
        await fresh.stop();
      }
    } finally {
      for (const p of players) p.ws.terminate();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('half-open requests from one address leave the server to the others, and go once their headers are late', async () => {
    const server = await startServer([], { game: probe });
    const flood = [];
    let closed = 0;
    try {
      const { hostname, port } = new URL(server.url);
      for (let i = 0; i < 280; ++i) {
        const s = net.connect(Number(port), hostname);
        s.on('error', () => {});
        s.write('GET / HTTP/1.1\r\n');
        s.resume(); // to see the server's end
        flood.push(new Promise((r) => s.once('close', () => r(++closed))));
      }
      // Past its 16, an address's connections are closed at once, unread.
      await until('the flood past the cap closed', () => closed >= 280 - 16);
      const p = new Player(server, { localAddress: '127.0.0.2' });
      await p.sees('SIZE');
      await p.close();
      // The 16 held are let go 10 s after they came.
      await Promise.race([
        Promise.all(flood),
        sleep(30000).then(() => assert.fail(`half-open requests still held: ${280 - closed}`)),
      ]);
    } finally {
      await server.stop();
    }
  });

  test('the cap per address leaves games for other addresses; connections past the cap are told', async () => {
    const server = await startServer(['--max-games-per-address', '2', '--max-connections', '3'], { game: probe });
    try {
      const mine = [new Player(server), new Player(server)];
      await Promise.all(mine.map((p) => p.sees('SIZE')));
      const third = new Player(server);
      const { text, args } = await third.message('refused');
      assert.deepEqual({ text, args }, { text: '同一地址同时进行的游戏已达上限(%s局),请先结束其他游戏。', args: [2] });
      await until('the third to close', () => third.closed !== null);
      // The third's socket leaves the server a moment after it leaves this
      // side; meanwhile a player is refused for the connections' cap.
      let elsewhere;
      await until(
        'a game from another address',
        async () => {
          const p = new Player(server, { localAddress: '127.0.0.2' });
          const got = await until('a game or a refusal', () =>
            p.screen.text().includes('SIZE') ? 'game' : p.control.find((m) => m.type === 'refused')?.text,
          );
          if (got === 'game') return (elsewhere = p);
          assert.match(got, /连接数已达上限/);
          await until('its close', () => p.closed !== null);
          return null;
        },
        10000,
        50,
      );
      // Three connections are open now; the fourth is told why it gets nothing.
      const res = await get(server, '/');
      assert.equal(res.status, 503);
      assert.match(res.body, /连接数已达上限/);
      await Promise.all([...mine, elsewhere].map((p) => p.close()));
      await until('room again', async () => (await get(server, '/')).status === 200);
    } finally {
      await server.stop();
    }
  });
});

describe('a game waiting for its page', () => {
  const TOKEN = 'Abcdefghijklmnopqrstuvwxyz0123456789_-';
  for (const [limit, reason] of [
    [['--max-games-per-address', '1'], 'address'],
    [['--max-sessions', '1'], 'full'],
  ]) {
    test(`it waits out its grace time counted in the limits (${limit[0]}); the token takes it back, told what it got`, async () => {
      const server = await startServer(['--resume-grace', '30', ...limit], { game: probe });
      const players = [];
      const player = (query) => {
        const p = new Player(server, { query: `cols=80&rows=30&${query}` });
        players.push(p);
        return p;
      };
      try {
        const first = player(`token=${TOKEN}`);
        await first.sees('SIZE');
        assert.deepEqual(await first.message('session'), { type: 'session', token: TOKEN, grace: 30 });
        first.send('a');
        await first.sees('GOT "a"');
        first.send('bc');
        await first.sees('GOT "bc"');
        assert.deepEqual(await first.message('ack'), { type: 'ack', got: 3 });
        first.ws.terminate();
        await until('the page to be missed', () => events(server, 'away').length === 1);
        const [{ pid }] = events(server, 'start');
        assert.ok(alive(Number(pid)));
        assert.equal(server.sessionFolders().length, 1);

        // Its slot is still taken, and its token too.
        await player('').message('refused');
        assert.equal(await refusal(server, 1), reason);
        await player(`token=${TOKEN}`).message('refused');
        assert.equal(await refusal(server, 2), 'token');

        const back = player(`token=${TOKEN}&resume=1`);
        assert.deepEqual(await back.message('resumed'), { type: 'resumed', got: 3, cols: 80, rows: 30, grace: 30 });
        await back.sees('GOT "bc"'); // the screen as it was
        back.send('z');
        await back.sees('GOT "z"');
        assert.deepEqual(await until('the ack', () => back.control.filter((m) => m.type === 'ack').at(-1)), {
          type: 'ack',
          got: 4,
        });
        assert.equal(events(server, 'start').length, 1);
        assert.equal(events(server, 'end').length, 0);

        // The server that stops ends the games that wait too.
        back.ws.terminate();
        await until('the page to be missed again', () => events(server, 'away').length === 2);
        await server.stop({ keep: true });
        assert.ok(!alive(Number(pid)));
        assert.equal(server.sessionFolders().length, 0);
      } finally {
        for (const p of players) p.ws.terminate();
        await server.stop();
      }
    });
  }

  test('a page that leaves its game for good (a new one in another language) ends it at once, freeing its place', async () => {
    const server = await startServer(['--resume-grace', '30', '--max-games-per-address', '1'], { game: probe });
    const first = new Player(server, { query: `cols=80&rows=30&token=${TOKEN}` });
    let next;
    try {
      await first.sees('SIZE');
      first.ws.close(4002);
      await until('its end', () => events(server, 'end').length === 1, 5000);
      assert.equal(events(server, 'end')[0].reason, 'left');
      assert.equal(events(server, 'away').length, 0);
      next = new Player(server);
      await next.sees('SIZE');
    } finally {
      first.ws.terminate();
      next?.ws.terminate();
      await server.stop();
    }
  });

  test('games started and left at once (close code 4002) come at a rate per address; other addresses start theirs', async () => {
    const server = await startServer(['--max-starts-per-address', '4', '--max-games-per-address', '16'], {
      game: probe,
    });
    const pages = [];
    try {
      const began = Date.now();
      // Rounds of pages at once, each leaving its game as soon as it has it.
      for (let round = 0; round < 10 && !events(server, 'refused').length; ++round) {
        const batch = Array.from({ length: 8 }, () => new Player(server));
        pages.push(...batch);
        const answers = await Promise.all(
          batch.map((p) =>
            until('a game or a refusal', () =>
              p.screen.text().includes('SIZE') ? 'game' : p.control.find((m) => m.type === 'refused'),
            ),
          ),
        );
        for (const [i, a] of answers.entries()) if (a === 'game') batch[i].ws.close(4002);
        const games = answers.filter((a) => a === 'game').length;
        await until('the games left', () => events(server, 'end').length === events(server, 'start').length);
        assert.equal(
          events(server, 'end')
            .slice(-games)
            .filter((e) => e.reason === 'left').length,
          games,
        );
      }
      const secs = (Date.now() - began) / 1000;
      const started = events(server, 'start').length;
      assert.ok(started <= 4 + Math.floor(secs), `${started} games in ${secs} s`);
      const refused = pages.filter((p) => p.control.some((m) => m.type === 'refused'));
      assert.ok(refused.length > 0);
      for (const p of refused) {
        assert.equal(p.control.find((m) => m.type === 'refused').text, '开始新游戏过于频繁,请稍后再试。');
        assert.equal(await until('the close', () => p.closed), 1013);
      }
      assert.ok(events(server, 'refused').every((e) => e.reason === 'starts'));
      const other = new Player(server, { localAddress: '127.0.0.2' });
      pages.push(other);
      await other.sees('SIZE');
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test('a page that comes back too often is asked to wait, and its game goes on', async () => {
    const server = await startServer(['--resume-grace', '30'], { game: probe });
    const pages = [new Player(server, { query: `cols=80&rows=30&token=${TOKEN}` })];
    const back = async () => {
      const p = new Player(server, { query: `cols=80&rows=30&token=${TOKEN}&resume=1` });
      pages.push(p);
      return until('an answer', () => p.control.find((m) => m.type === 'resumed' || m.type === 'refused'));
    };
    try {
      await pages[0].sees('SIZE');
      let answer;
      for (let i = 0; i < 20 && answer?.type !== 'refused'; ++i) answer = await back();
      assert.equal(answer.text, '重新连接过于频繁,请稍后再试。');
      assert.equal(await refusal(server, 1), 'resumes');
      await until('a page taken back in a moment', async () => (await back()).type === 'resumed', 10000, 250);
      assert.equal(events(server, 'start').length, 1);
      assert.equal(events(server, 'end').length, 0);
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
    }
  });

  test('without a grace time no page takes a game back, not even while its socket is still open', async () => {
    const server = await startServer(['--resume-grace', '0'], { game: probe });
    const first = new Player(server, { query: `cols=80&rows=30&token=${TOKEN}` });
    const again = new Player(server, { query: `cols=80&rows=30&token=${TOKEN}&resume=1` });
    try {
      await first.sees('SIZE');
      await again.message('gone');
      first.send('a');
      await first.sees('GOT "a"');
      assert.equal(first.control.filter((m) => m.type === 'taken').length, 0);
    } finally {
      first.ws.terminate();
      again.ws.terminate();
      await server.stop();
    }
  });
});

describe('the terminal around the game', () => {
  test('keys sent after the game gave the terminal back are not echoed to the page', async () => {
    const server = await startServer([], { game: probe });
    try {
      const p = new Player(server);
      await p.sees('SIZE');
      let later = '';
      p.send('x'); // gives the terminal back, then ends a moment later
      await p.sees('RESTORED');
      p.onBytes = (d) => {
        later += d.toString('latin1');
      };
      p.send('\x1b[99;5:3uzzz');
      await p.message('end');
      assert.doesNotMatch(later, /zzz|99;5/);
    } finally {
      await server.stop();
    }
  });

  test('every value the log writes has its control bytes escaped', async () => {
    const server = await startServer([], { game: probe });
    try {
      const host = new URL(server.url).host;
      await raw(server, upgrade('/ws', host, 'Origin: http://evil\x9b31m\x85.example\r\n'));
      const line = server.lines.find((l) => l.includes('reason=origin'));
      assert.ok(line);
      assert.doesNotMatch(line, /[\x00-\x1f\x7f-\x9f]/);
      assert.match(line, /origin="http:\/\/evil\\x9b31m\\x85\.example"/);
    } finally {
      await server.stop();
    }
  });
});
