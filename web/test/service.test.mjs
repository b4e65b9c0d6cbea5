// The server as a host runs it: options from a config file, metrics for
// Prometheus, the health probe, JSON logs, draining on SIGTERM and new
// limits on SIGHUP.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import net from 'node:net';

import { ConfigError, loadOptions, parseConfig } from '../lib/config.mjs';
import { hostServed, localIPv4, localIPv6, machineAddresses, servedHosts } from '../lib/hosts.mjs';
import { Metrics, serveMetrics } from '../lib/metrics.mjs';
import { parseOptions, UsageError } from '../lib/options.mjs';
import { launch, sees } from './browser.mjs';
import { events, fixture, Player, refusal, startServer, until, webDir } from './helpers.mjs';

const probe = fixture('probe.mjs');

function get(url) {
  return new Promise((resolve, reject) => {
    http
      .get(url, (res) => {
        let body = '';
        res.on('data', (d) => {
          body += d;
        });
        res.on('end', () => resolve({ status: res.statusCode, body, type: res.headers['content-type'] }));
      })
      .on('error', reject);
  });
}

const scratch = () => fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-service-test-'));

describe('the config file', () => {
  const defaults = parseOptions([]);
  const fromFile = (text) => parseConfig(text, 'web.conf', defaults);

  test('a line sets its option as the command line would; lists add up', () => {
    for (const [text, key, value] of [
      ['port = 9000', 'port', 9000],
      ['  max-sessions=3  ', 'maxSessions', 3],
      ['resume-grace = 0', 'graceMs', 0],
      ['drain = 5', 'drainMs', 5000],
      ['metrics = [::1]:9464', 'metrics', { host: '::1', port: 9464 }],
      ['log-format = json', 'logFormat', 'json'],
      ['workers = 4', 'workers', 4],
      ['workers = auto', 'workers', Math.min(256, os.availableParallelism())],
      ['# port = 1\n\nhost = 0.0.0.0\r\n', 'host', '0.0.0.0'],
      ['notices = /srv/mzq#2/strings', 'notices', '/srv/mzq#2/strings'], // no blank before it: part of the value
      ['allow-host = a.example.org\nallow-host = B.example.org', 'allowHosts', ['a.example.org', 'b.example.org']],
    ]) {
      assert.deepEqual(fromFile(text)[key], value, text);
    }
  });

  test('an unknown key or a bad value is refused, naming its line', () => {
    for (const [text, message] of [
      ['\nports = 9000', /^web\.conf:2: unknown setting 'ports'$/],
      ['port = 99999', /^web\.conf:1: port must be between 0 and 65535$/],
      ['port =', /^web\.conf:1: port needs a whole number$/],
      ['# ok\nmax-sessions = lots', /^web\.conf:2: max-sessions needs a whole number$/],
      ['allow-origin = evil', /^web\.conf:1: allow-origin: 'evil' is not an origin/],
      ['metrics = 8.8.8:80', /^web\.conf:1: metrics: '8.8.8:80' is not an address/],
      ['log-format = xml', /^web\.conf:1: log-format is text or json$/],
      ['workers = 0', /^web\.conf:1: workers must be between 1 and 256$/],
      ['workers = many', /^web\.conf:1: workers needs a whole number$/],
      ['port 9000', /^web\.conf:1: 'port 9000' is not name = value$/],
      ['config = /etc/other.conf', /^web\.conf:1: config is not set in a file$/],
      ['help = 1', /^web\.conf:1: help is not set in a file$/],
      // An empty address would bind every interface.
      ['host =', /^web\.conf:1: host: '' is not an address to bind/],
      [
        'port = 0\nhost = 127.0.0.1 # local',
        /^web\.conf:2: a comment goes on a line of its own, not after host's value$/,
      ],
      ['max-sessions = 3 # three', /^web\.conf:1: a comment goes on a line of its own/],
      ['game = /usr/games/mzq\t# the game', /^web\.conf:1: a comment goes on a line of its own/],
    ]) {
      assert.throws(
        () => fromFile(text),
        (e) => e instanceof ConfigError && message.test(e.message),
        text,
      );
    }
  });

  test('the command line wins over the file, a list replacing the list', () => {
    const file = { 'web.conf': 'port = 9000\nmax-sessions = 3\nallow-host = a.example.org\n' };
    const read = (name) => file[path.basename(name)];
    const o = loadOptions(['--config', 'web.conf', '--port', '8080', '--allow-host', 'c.example.org'], read);
    assert.equal(o.port, 8080);
    assert.equal(o.maxSessions, 3);
    assert.deepEqual(o.allowHosts, ['c.example.org']);
    // Where the option comes first and the file after, the option still wins.
    assert.equal(loadOptions(['--port', '8080', '--config', 'web.conf'], read).port, 8080);
    assert.throws(() => loadOptions(['--config', '/nonexistent/web.conf']), /cannot read the config file/);
    assert.throws(
      () => loadOptions(['--config']),
      (e) => e instanceof UsageError && !(e instanceof ConfigError),
    );
  });

  test('only a regular file of at most 1 MB is read: a FIFO, a device, a folder or a larger file is refused', () => {
    const dir = scratch();
    try {
      const at = (name) => path.join(dir, name);
      spawnSync('mkfifo', [at('fifo')]);
      fs.symlinkSync('/dev/zero', at('zero'));
      fs.mkdirSync(at('folder'));
      // Comment lines: a file that would be good if it were read.
      fs.writeFileSync(at('big'), `${'#'.repeat(1023)}\n`.repeat(1024) + 'port = 0\n');
      fs.writeFileSync(at('just'), `${'#'.repeat(1023)}\n`.repeat(1023) + `${'#'.repeat(1014)}\nport = 0\n`);
      assert.equal(fs.statSync(at('just')).size, 1 << 20);
      assert.equal(loadOptions(['--config', at('just')]).port, 0);
      for (const [name, why] of [
        ['fifo', 'is not a regular file'],
        ['zero', 'is not a regular file'],
        ['folder', 'is not a regular file'],
        ['big', 'is larger than 1 MB'],
      ]) {
        // In a server of its own: read whole, a FIFO would hold this one.
        const r = spawnSync(process.execPath, [path.join(webDir, 'server.mjs'), '--config', at(name)], {
          encoding: 'utf8',
          timeout: 60000,
        });
        assert.equal(r.stderr, `mzq web: the config file ${at(name)} ${why}\n`, name);
        assert.equal(r.status, 2, name);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the server refuses to start on a bad line, with status 2 and the line', () => {
    const dir = scratch();
    try {
      const conf = path.join(dir, 'web.conf');
      fs.writeFileSync(conf, 'port = 0\nmax-sesions = 2\n');
      const r = spawnSync(process.execPath, [path.join(webDir, 'server.mjs'), '--config', conf], {
        encoding: 'utf8',
        timeout: 60000,
      });
      assert.equal(r.status, 2);
      assert.equal(r.stderr, `mzq web: ${conf}:2: unknown setting 'max-sesions'\n`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

// The text format, read strictly: every sample belongs to a family declared
// by # TYPE, names are mzq_..., values are numbers.
function parseMetrics(text) {
  const types = new Map();
  const samples = new Map();
  for (const line of text.split('\n')) {
    if (line === '') continue;
    let m = /^# (HELP|TYPE) (\S+) (.+)$/.exec(line);
    if (m) {
      if (m[1] === 'TYPE') types.set(m[2], m[3]);
      continue;
    }
    m = /^([a-z_][a-z0-9_]*)(\{[^}]*\})? (\S+)$/.exec(line);
    assert.ok(m, `a sample line: ${line}`);
    const family = m[1].replace(/_(bucket|sum|count)$/, '');
    assert.ok(types.has(m[1]) || types.get(family) === 'histogram', `declared: ${line}`);
    assert.match(m[1], /^mzq_/);
    const value = Number(m[3].replace('+Inf', 'Infinity'));
    assert.ok(!Number.isNaN(value), line);
    samples.set(`${m[1]}${m[2] ?? ''}`, value);
  }
  return samples;
}

const promtool = ['/usr/bin/promtool', '/usr/local/bin/promtool'].find((p) => fs.existsSync(p));

describe('watching the server', () => {
  test("a histogram's buckets: an observation on a bound is in that bucket and every one above", () => {
    // mzq_key_echo_seconds' bounds: ..., 0.005, 0.01, ..., 1.
    for (const [seconds, first] of [
      [0.005, '0.005'],
      [0.0049, '0.005'],
      [0.0051, '0.01'],
      [1, '1'],
      [1.5, '+Inf'],
    ]) {
      const m = new Metrics(() => ({}));
      m.keyEcho.observe(seconds);
      const buckets = m.keyEcho
        .lines()
        .filter((l) => l.startsWith('mzq_key_echo_seconds_bucket'))
        .map((l) => l.split(' '));
      assert.equal(buckets.length, 11);
      const from = buckets.findIndex(([k]) => k === `mzq_key_echo_seconds_bucket{le="${first}"}`);
      assert.ok(from >= 0, first);
      assert.deepEqual(
        buckets.map(([, n]) => Number(n)),
        buckets.map((_, i) => (i >= from ? 1 : 0)),
        String(seconds),
      );
    }
  });

  test("the metrics' port takes connections as the players' does: caps per address and in all, and a time for the headers", async () => {
    const server = await serveMetrics(
      new Metrics(() => ({})),
      { host: '127.0.0.1', port: 0 },
      { maxPerAddress: 2, maxConnections: 3 },
      { headersMs: 500 },
    );
    const { port } = server.address();
    // A request begun and never finished, as a slow client's or an attacker's.
    const open = (localAddress, request = 'GET /metrics HTTP/1.1\r\nHost: x\r\n') =>
      new Promise((resolve) => {
        const c = { heard: '', closed: false };
        c.socket = net.connect({ host: '127.0.0.1', port, localAddress }, () => {
          c.socket.write(request);
          resolve(c);
        });
        c.socket.on('data', (d) => {
          c.heard += d;
        });
        c.socket.on('error', () => {});
        c.socket.on('close', () => {
          c.closed = true;
        });
      });
    const all = [];
    try {
      const slow = [await open('127.0.0.1'), await open('127.0.0.1')];
      all.push(...slow);
      const third = await open('127.0.0.1');
      all.push(third);
      await until('the third from one address closed', () => third.closed);
      assert.equal(third.heard, '', 'closed unread');
      slow.push(await open('127.0.0.2'));
      all.push(slow[2]);
      const past = await open('127.0.0.3', 'GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n');
      all.push(past);
      await until('the one past the cap in all told', () => past.closed);
      assert.match(past.heard, /^HTTP\/1\.1 503 /);
      assert.ok(slow.every((c) => !c.closed));
      await until('the slow requests let go', () => slow.every((c) => c.closed));
      const r = await get(`http://127.0.0.1:${port}/metrics`);
      assert.equal(r.status, 200);
    } finally {
      for (const c of all) c.socket.destroy();
      server.close();
    }
  });

  test('a log whose reader is gone is dropped and counted: the server and its games go on', async () => {
    // Its log into a pipe to `head -3`, which leaves after the third line.
    const server = await startServer(['--metrics', '127.0.0.1:0'], {
      game: probe,
      wrap: ['bash', '-c', 'exec "$0" "$@" > >(head -3)'],
    });
    try {
      const metricsUrl = await until('the metrics address', () =>
        server.lines.map((l) => /metrics on (\S+)/.exec(l)?.[1]).find(Boolean),
      );
      await until('head to leave', () => server.child.stdout.readableEnded);
      const dropped = async () => parseMetrics((await get(metricsUrl)).body).get('mzq_log_lines_dropped_total');
      assert.equal(await dropped(), 0);
      const first = new Player(server);
      await first.sees('SIZE'); // its start is the first line that finds no reader
      await first.close();
      const second = new Player(server);
      await second.sees('SIZE');
      second.send('ab');
      await second.sees('GOT "ab"');
      // The first's start and end, the second's start.
      await until('three lines dropped', async () => (await dropped()) >= 3);
      assert.equal(server.child.exitCode, null);
      await second.close();
    } finally {
      await server.stop();
    }
  });

  test('/metrics on its own port follow two games; not on the players port; JSON logs', async () => {
    const kept = scratch();
    const server = await startServer(['--metrics', '127.0.0.1:0', '--log-format', 'json', '--recordings-dir', kept], {
      game: probe,
    });
    try {
      const logged = () => server.lines.map((l) => JSON.parse(l));
      const metricsUrl = await until('the metrics address', () => logged().find((l) => l.event === 'metrics')?.url);
      assert.match(metricsUrl, /^http:\/\/127\.0\.0\.1:\d+\/metrics$/);
      assert.notEqual(new URL(metricsUrl).port, new URL(server.url).port);
      const scrape = async () => {
        const r = await get(metricsUrl);
        assert.equal(r.status, 200);
        assert.match(r.type, /^text\/plain; version=0\.0\.4/);
        return { text: r.body, at: parseMetrics(r.body) };
      };

      let { at } = await scrape();
      assert.equal(at.get('mzq_game_starts_total'), 0);
      for (const state of ['live', 'grace', 'starting']) assert.equal(at.get(`mzq_games{state="${state}"}`), 0, state);
      assert.equal(at.get('mzq_connections_accepted_total'), 0);

      const players = [new Player(server), new Player(server)];
      for (const p of players) await p.sees('SIZE');
      players[0].send('ab');
      await players[0].sees('GOT "ab"');
      ({ at } = await scrape());
      assert.equal(at.get('mzq_game_starts_total'), 2);
      assert.equal(at.get('mzq_games{state="live"}'), 2);
      assert.equal(at.get('mzq_input_bytes_total'), 2);
      assert.equal(at.get('mzq_key_echo_seconds_count'), 1);
      assert.ok(at.get('mzq_connections') >= 2);
      assert.equal(at.get('mzq_connections_accepted_total'), 2, "the players' two, each once");

      players[0].send('q'); // the game ends itself
      await players[0].message('end');
      await players[1].close(); // its page goes: no grace here, the game ends
      await until('both ends', () => logged().filter((l) => l.event === 'end').length === 2);
      const { text, at: after } = await scrape();
      assert.equal(after.get('mzq_game_ends_total{reason="exit"}'), 1);
      assert.equal(after.get('mzq_game_ends_total{reason="closed"}'), 1);
      assert.equal(after.get('mzq_games{state="live"}'), 0);
      assert.equal(after.get('mzq_games{state="grace"}'), 0);
      // Both recordings kept, in their folder of their own.
      assert.equal(after.get('mzq_recordings_kept'), 2);
      assert.ok(after.get('mzq_recordings_bytes') > 0);
      assert.equal(fs.readdirSync(kept).filter((n) => n.startsWith('mzq-rec-')).length, 1);
      if (promtool) {
        const r = spawnSync(promtool, ['check', 'metrics'], { input: text, encoding: 'utf8' });
        assert.equal(r.status, 0, r.stdout + r.stderr);
      }

      // A refusal by reason: a page from another site.
      const other = new Player(server, { origin: 'https://evil.example' });
      await assert.rejects(other.opened);
      assert.equal((await scrape()).at.get('mzq_refusals_total{reason="origin"}'), 1);

      // The players' port has no metrics, the metrics' port nothing else.
      assert.equal((await get(`${server.url}metrics`)).status, 404);
      assert.equal((await get(metricsUrl.replace(/metrics$/, ''))).status, 404);
      // Every line of the log is one JSON object with its time and event.
      for (const l of logged()) {
        assert.match(l.time, /^\d{4}-\d\d-\d\dT/);
        assert.equal(typeof l.event, 'string');
      }
      const start = logged().find((l) => l.event === 'start');
      assert.equal(start.addr, '127.0.0.1');
      assert.equal(start.size, '80x30');
    } finally {
      await server.stop();
      fs.rmSync(kept, { recursive: true, force: true });
    }
  });
});

describe('stopping and reloading', () => {
  test('SIGTERM: no new game, both pages told, the wait ends with the games', async () => {
    // Nothing recorded, so no page has a recording to fetch before the end.
    const server = await startServer(['--drain', '300', '--keep-recordings', '0'], { game: probe });
    try {
      assert.deepEqual(await get(`${server.url}healthz`), {
        status: 200,
        body: 'ok\n',
        type: 'text/plain; charset=utf-8',
      });
      const players = [new Player(server), new Player(server)];
      for (const p of players) await p.sees('SIZE');
      server.child.kill('SIGTERM');
      for (const p of players) assert.ok((await p.message('restarting')).drain > 0);
      assert.equal((await get(`${server.url}healthz`)).status, 503);
      const late = new Player(server);
      const refused = await late.message('refused');
      assert.equal(refused.restarting, true);
      assert.equal(refused.text, '服务器正在重新启动,请稍候……');
      assert.equal(await refusal(server, 1), 'draining');
      // The games go on meanwhile, and end by themselves.
      players[0].send('q');
      assert.equal((await players[0].message('end')).reason, 'exit');
      players[1].send('q');
      assert.equal((await players[1].message('end')).reason, 'exit');
      assert.equal(await server.exited, 0);
      assert.equal(events(server, 'start').length, 2);
    } finally {
      await server.stop();
    }
  });

  test("SIGTERM: a game that ends during the drain leaves its page the drain's time to fetch its recording", async () => {
    const server = await startServer(['--drain', '300'], { game: probe });
    try {
      const p = new Player(server);
      await p.sees('ARGS');
      const { id } = await p.message('recording');
      server.child.kill('SIGTERM');
      await p.message('restarting');
      p.send('q');
      assert.equal((await p.message('end')).reason, 'exit');
      for (const ext of ['rec', 'cast']) {
        const r = await get(`${server.url}recording/${id}.${ext}`);
        assert.equal(r.status, 200, `${ext}: ${r.body}`);
      }
      assert.equal(server.child.exitCode, null, 'the drain goes on');
      // A second SIGTERM ends the wait.
      server.child.kill('SIGTERM');
      assert.equal(await server.exited, 0);
    } finally {
      await server.stop();
    }
  });

  test('SIGTERM: a game still running at the drain end is ended', async () => {
    const server = await startServer(['--drain', '1'], { game: probe });
    try {
      const players = [new Player(server), new Player(server)];
      for (const p of players) await p.sees('SIZE');
      server.child.kill('SIGTERM');
      for (const p of players) await p.message('restarting');
      players[0].send('q');
      assert.equal((await players[0].message('end')).reason, 'exit');
      assert.equal((await players[1].message('end', 60000)).reason, 'shutdown');
      assert.equal(await server.exited, 0);
    } finally {
      await server.stop();
    }
  });

  test('SIGHUP takes the config file limits again; no game ends', async () => {
    const dir = scratch();
    const conf = path.join(dir, 'web.conf');
    fs.writeFileSync(conf, 'max-sessions = 1\n');
    const server = await startServer(['--config', conf], { game: probe });
    try {
      const first = new Player(server);
      await first.sees('SIZE');
      assert.deepEqual((await new Player(server).message('refused')).args, [1]);
      const reloads = () => events(server, 'reload').length;

      fs.writeFileSync(conf, 'max-sessions = 2\n');
      server.child.kill('SIGHUP');
      await until('the reload', () => reloads() === 1);
      const second = new Player(server);
      await second.sees('SIZE');
      // A bad file on reload changes nothing.
      fs.writeFileSync(conf, 'max-sessions = none\n');
      server.child.kill('SIGHUP');
      await until('the second reload', () => reloads() === 2);
      assert.match(events(server, 'reload')[1].error, /web\.conf:1: max-sessions needs a whole number/);
      assert.deepEqual((await new Player(server).message('refused')).args, [2]);
      // Nor does a FIFO in its place, which no one writes: the server goes on.
      fs.rmSync(conf);
      spawnSync('mkfifo', [conf]);
      server.child.kill('SIGHUP');
      await until('the third reload', () => reloads() === 3);
      assert.match(events(server, 'reload')[2].error, /web\.conf is not a regular file; nothing changed/);
      assert.deepEqual((await new Player(server).message('refused')).args, [2]);

      first.send('a');
      await first.sees('GOT "a"');
      assert.equal(events(server, 'end').length, 0);
      assert.equal(first.closed, null);
    } finally {
      try {
        // A server stuck reading the FIFO is let go, to be stopped.
        fs.closeSync(fs.openSync(conf, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK));
      } catch {
        // no one reads it
      }
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a reload gives its grace time to the games to come; each running game keeps its own', async () => {
    const dir = scratch();
    const conf = path.join(dir, 'web.conf');
    const reload = async (text) => {
      const n = events(server, 'reload').length;
      fs.writeFileSync(conf, text);
      server.child.kill('SIGHUP');
      await until('the reload', () => events(server, 'reload').length === n + 1);
    };
    fs.writeFileSync(conf, 'resume-grace = 30\n');
    const server = await startServer(['--config', conf], { game: probe, inFile: ['resume-grace'] });
    const pages = [];
    const page = (query) => {
      const p = new Player(server, { query: `cols=80&rows=30&${query}` });
      pages.push(p);
      return p;
    };
    const [A, B] = ['A', 'B'].map((c) => c.repeat(24));
    try {
      const waits = page(`token=${A}`);
      assert.equal((await waits.message('session')).grace, 30);
      await reload('resume-grace = 0\n');
      const ends = page(`token=${B}`);
      assert.equal((await ends.message('session')).grace, 0);

      // Started with 30 s, it waits them out for its page.
      waits.ws.terminate();
      await until('the page to be missed', () => events(server, 'away').length === 1);
      const back = page(`token=${A}&resume=1`);
      assert.equal((await back.message('resumed')).grace, 30);
      back.send('a');
      await back.sees('GOT "a"');

      // Started without, no page takes it back, whatever the options say now.
      await reload('resume-grace = 30\n');
      await page(`token=${B}&resume=1`).message('gone');
      ends.send('b');
      await ends.sees('GOT "b"');
      assert.equal(ends.control.filter((m) => m.type === 'taken').length, 0);
      assert.equal(events(server, 'end').length, 0);
    } finally {
      for (const p of pages) p.ws.terminate();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the page of a restarting server says so, and then plays on the next one', async () => {
    const port = await new Promise((resolve) => {
      const s = net.createServer().listen(0, '127.0.0.1', () => {
        const { port: p } = s.address();
        s.close(() => resolve(p));
      });
    });
    const args = ['--port', String(port), '--drain', '2'];
    let server = await startServer(args);
    const browser = await launch();
    try {
      const page = await browser.newPage();
      await page.goto(server.url);
      await sees(page, '初始存档码:');
      server.child.kill('SIGTERM');
      await until('the notice', async () =>
        /服务器即将重新启动/.test(await page.$eval('#notice', (e) => e.textContent)),
      );
      await until('the overlay', async () =>
        /正在连接新的服务器/.test(await page.$eval('#overlay-text', (e) => e.textContent)),
      );
      await server.exited;
      await server.stop();
      // Between the two servers the page finds nobody there, and tries on.
      let tries = 0;
      const nobody = net.createServer((c) => {
        tries += 1;
        c.destroy();
      });
      await new Promise((r) => nobody.listen(port, '127.0.0.1', r));
      await until('a try between the servers', () => tries > 0, 30000);
      await new Promise((r) => nobody.close(r));
      server = await startServer(args);
      await until('a game on the next server', () => events(server, 'start').length === 1, 30000);
      await sees(page, '初始存档码:');
      assert.equal(await page.$eval('#overlay', (e) => e.hidden), true);
    } finally {
      await browser.close();
      await server.stop();
    }
  });
});

// The unit forbids netlink sockets (RestrictAddressFamilies=), by which
// os.networkInterfaces() asks; and its state folder is on disk where its
// runtime folder is in memory.
describe('under the sandbox of the unit', () => {
  test("bound to every address, the machine's addresses are read from /proc/self/net", () => {
    const netlinkRefused = () => {
      throw new Error('uv_interface_addresses returned Unknown system error 97');
    };
    const plain = machineAddresses();
    assert.equal(plain.from, 'interfaces');
    const read = machineAddresses({ interfaces: netlinkRefused });
    assert.equal(read.from, 'proc');
    assert.match(read.error, /error 97/);
    assert.deepEqual(new Set(read.addresses), new Set(plain.addresses), 'the same addresses either way');

    const trie = [
      'Main:',
      '  +-- 0.0.0.0/0 3 0 5',
      '     |-- 0.0.0.0',
      '        /0 universe UNICAST',
      '        +-- 127.0.0.0/31 1 0 0',
      '           |-- 127.0.0.0',
      '              /8 host LOCAL',
      '           |-- 127.0.0.1',
      '              /32 host LOCAL',
      '        |-- 127.255.255.255',
      '           /32 link BROADCAST',
      '           |-- 10.1.2.3',
      '              /32 host LOCAL',
      'Local:',
      '           |-- 10.1.2.3',
      '              /32 host LOCAL',
    ].join('\n');
    assert.deepEqual(localIPv4(trie), ['127.0.0.1', '10.1.2.3']);
    const inet6 = [
      '00000000000000000000000000000001 01 80 10 80       lo',
      'fd000000000000000000000000000002 04 40 00 82     eth0',
      'fe8000000000000000fc00fffe000001 04 40 20 80     eth0',
    ].join('\n');
    assert.deepEqual(localIPv6(inet6), ['::1', 'fd00::2', 'fe80::fc:ff:fe00:1']);

    // What is answered for, and what the log is told, by what could be read.
    const files = { '/proc/self/net/fib_trie': trie, '/proc/self/net/if_inet6': inet6 };
    const gone = () => {
      throw Object.assign(new Error('ENOENT'), { code: 'ENOENT' });
    };
    for (const [what, readFile, served, refused, from] of [
      ['both tables', (f) => files[f], ['10.1.2.3:8080', '[fd00::2]:8080'], [], 'proc'],
      ['no IPv6', (f) => (f.endsWith('fib_trie') ? trie : gone()), ['10.1.2.3:8080'], ['[fd00::2]:8080'], 'proc'],
      ['neither', gone, [], ['10.1.2.3:8080', '[fd00::2]:8080'], 'none'],
    ]) {
      const said = [];
      const names = servedHosts({
        host: '0.0.0.0',
        port: 8080,
        allowHosts: ['mzq.example.org'],
        machine: () => machineAddresses({ interfaces: netlinkRefused, read: readFile }),
        say: (w) => said.push(w),
      });
      for (const host of [...served, '127.0.0.1:8080', 'localhost:8080', 'mzq.example.org'])
        assert.ok(hostServed(names, host), `${what}: ${host}`);
      for (const host of refused) assert.ok(!hostServed(names, host), `${what}: ${host}`);
      assert.equal(said.length, 1, what);
      assert.equal(said[0].event, 'addresses');
      assert.equal(said[0].from, from, what);
      assert.match(said[0].message, /cannot be listed \(uv_interface_addresses/);
    }
    // Listed the plain way: nothing to say.
    const said = [];
    servedHosts({ host: '::', port: 8080, say: (w) => said.push(w) });
    assert.deepEqual(said, []);
  });

  test("a running game's recording grows on the recordings' disk, and is kept from there", async (t) => {
    if (!fs.existsSync('/dev/shm')) return t.skip('no /dev/shm: no folder in memory to try');
    const runtime = fs.mkdtempSync('/dev/shm/mzq-service-test-');
    const kept = scratch();
    const server = await startServer(['--recordings-dir', kept], { game: probe, tmp: runtime });
    try {
      const p = new Player(server);
      const { id } = await p.message('recording');
      p.send('a');
      await p.sees('GOT "a"');
      const under = (dir) => fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f));
      const live = under(kept).filter((f) => f.endsWith(`${id}.live`));
      assert.equal(live.length, 1, `in the recordings' folder: ${under(kept)}`);
      assert.match(fs.readFileSync(live[0], 'utf8'), /key "a"/);
      assert.deepEqual(
        under(runtime).filter((f) => fs.statSync(f).isFile() && /rec/.test(f)),
        [],
        'nothing of it in memory',
      );
      p.send('q');
      await p.message('end');
      // Kept though the game's folder is on another filesystem.
      const rec = await get(`${server.url}recording/${id}.rec`);
      assert.equal(rec.status, 200, rec.body);
      assert.match(rec.body, /key "a"\nkey "q"/);
      assert.deepEqual(
        under(kept).filter((f) => f.endsWith('.live')),
        [],
      );
    } finally {
      await server.stop();
      fs.rmSync(kept, { recursive: true, force: true });
      fs.rmSync(runtime, { recursive: true, force: true });
    }
  });
});
