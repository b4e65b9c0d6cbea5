// The server as the page and a hostile client see it: sessions, limits, assets.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { alive, events, fixture, Player, sleep, startServer, until } from './helpers.mjs';

const probe = fixture('probe.mjs');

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

  test('the saved code goes to the page; standard error stays off the socket', async () => {
    const p = new Player(server);
    await p.sees('SIZE');
    p.send('s');
    assert.deepEqual(await p.message('code'), { type: 'code', code: 'ab1C9' });
    p.send('e');
    await p.sees('GOT "e"');
    p.send('q');
    const end = await p.message('end');
    assert.equal(end.status, 3);
    await until('the close', () => p.closed !== null);
    assert.doesNotMatch(p.screen.text(), /report for the operator/);
    const last = events(server, 'end').at(-1);
    assert.equal(last.status, '3');
    assert.match(last.stderr, /report for the operator/);
  });

  test('closing the page hangs up; a game that stays is killed with its children, and its folder goes', async () => {
    const p = new Player(server);
    await p.sees('SIZE');
    p.send('k');
    await p.sees('STUBBORN');
    const child = Number(/STUBBORN (\d+)/.exec(p.screen.text())[1]);
    const pid = Number(events(server, 'start').at(-1).pid);
    assert.ok(alive(pid) && alive(child));
    await p.close();
    await sleep(1000);
    assert.ok(alive(pid), 'a hang-up is ignored for a few seconds');
    await until('the kill', () => !alive(pid) && !alive(child), 6000);
    await until('the folder to go', () => server.sessionFolders().length === 0);
    const end = events(server, 'end').at(-1);
    assert.equal(end.status, 'signal SIGKILL');
    assert.equal(end.reason, 'closed');
  });

  test('the connection over the cap gets a message; the others play on', async () => {
    const a = new Player(server);
    const b = new Player(server);
    await a.sees('SIZE');
    await b.sees('SIZE');
    const c = new Player(server);
    const refused = await c.message('refused');
    assert.match(refused.message, /服务器已满.*2局/);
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
    for (const [path, status] of [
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
      const res = await get(server, path);
      assert.equal(res.status, status, path);
      if (status === 404) assert.doesNotMatch(res.body, /root:|"name"|import /, path);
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
  test('no input for the idle timeout ends the game', async () => {
    const server = await startServer(['--idle-timeout', '1'], { game: probe });
    try {
      const p = new Player(server);
      await p.sees('SIZE');
      const end = await p.message('end', 10000);
      assert.equal(end.reason, 'idle');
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
  test('bad options are refused with a message', async () => {
    for (const args of [['--port', 'x'], ['--max-sessions', '0'], ['--allow-origin', 'evil'], ['--bogus']]) {
      await assert.rejects(startServer(args, { game: probe }), /server did not start: exit:mzq web: /, args.join(' '));
    }
  });
});
