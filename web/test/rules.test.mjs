// The server's rules one by one, without a game or a network: a Session's
// pieces over fakes, the host names served, the log's escaping.
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, describe, mock, test } from 'node:test';

import { hostServed, originServed, servedHosts } from '../lib/hosts.mjs';
import { escapeValue, logLine } from '../lib/log.mjs';
import { Admission, addressKey, clientAddress } from '../lib/admission.mjs';
import { Game, OPEN_NOTE } from '../lib/game.mjs';
import { EventsTail, parseEvent, place } from '../lib/events.mjs';
import { inLevel8 } from '../lib/server.mjs';
import { DEFAULTS, parseOptions } from '../lib/options.mjs';
import { Heartbeat, Idle, LIMITS, Outbox, Rate, Session } from '../lib/session.mjs';
import { parseLine, until } from './helpers.mjs';

class FakeSocket extends EventEmitter {
  constructor() {
    super();
    this.readyState = 1;
    this.sent = [];
    this.pings = 0;
  }
  send(data, _opts, done) {
    this.sent.push(data);
    this.lastDone = done;
  }
  ping() {
    this.pings++;
  }
  close(code) {
    this.closedWith = code;
    this.readyState = 3;
  }
  terminate() {
    this.terminated = true;
  }
  told(type) {
    return this.sent
      .filter((d) => typeof d === 'string')
      .map((d) => JSON.parse(d))
      .filter((m) => m.type === type);
  }
}

class FakeGame extends EventEmitter {
  constructor() {
    super();
    this.written = [];
    this.stops = 0;
    this.lastCode = null;
    this.atLogin = false;
  }
  write(b) {
    this.written.push(b.toString());
  }
  resize(cols, rows) {
    this.size = [cols, rows];
    this.resizes = (this.resizes ?? 0) + 1;
  }
  stop() {
    this.stops++;
  }
}

describe("a session's rules", () => {
  test('rate: a burst passes, a flood does not, and time refills the buckets', () => {
    let now = 0;
    const rate = new Rate({ ...LIMITS, rateBurst: 3, ratePerSec: 10, bytesBurst: 100, bytesPerSec: 100 }, () => now);
    assert.deepEqual(
      [1, 2, 3, 4].map(() => rate.take(1)),
      [true, true, true, false],
    );
    now += 1000; // ten messages' worth, capped at the burst
    assert.deepEqual(
      [1, 2, 3, 4].map(() => rate.take(1)),
      [true, true, true, false],
    );
    now += 1000;
    assert.equal(rate.take(101), false, 'bytes count apart from messages');
  });

  test('idle: each touch puts the end off; silence ends it once', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const expired = mock.fn();
    const idle = new Idle(1000, expired);
    for (let i = 0; i < 5; ++i) {
      t.mock.timers.tick(900);
      idle.touch();
    }
    assert.equal(expired.mock.callCount(), 0);
    t.mock.timers.tick(1000);
    assert.equal(expired.mock.callCount(), 1);
    idle.stop();
  });

  test('heartbeat: a socket that answers stays, one that does not is gone', (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const ws = new FakeSocket();
    const gone = mock.fn();
    const beat = new Heartbeat(ws, 100, gone);
    t.mock.timers.tick(100);
    ws.emit('pong');
    t.mock.timers.tick(100);
    assert.equal(ws.pings, 2);
    assert.equal(gone.mock.callCount(), 0);
    t.mock.timers.tick(100); // the second ping went unanswered
    assert.equal(gone.mock.callCount(), 1);
    beat.stop();
  });

  test('outbox: the source pauses past the limit and resumes below half of it', () => {
    const calls = [];
    const box = new Outbox(10, { pause: () => calls.push('pause'), resume: () => calls.push('resume') });
    const ws = new FakeSocket();
    box.send(ws, Buffer.alloc(6));
    box.send(ws, Buffer.alloc(6));
    box.send(ws, Buffer.alloc(6));
    assert.deepEqual(calls, ['pause']);
    box.sent(6);
    box.sent(6);
    assert.deepEqual(calls, ['pause'], 'six bytes wait: above half');
    box.sent(6);
    assert.deepEqual(calls, ['pause', 'resume']);
    box.send(ws, Buffer.alloc(20));
    box.drop(); // the socket went with them
    assert.deepEqual(calls, ['pause', 'resume', 'pause', 'resume']);
  });

  test('session: told what the game said before it attached; its notes go to the page', () => {
    const game = new FakeGame();
    game.lastCode = 'ab1C9';
    game.atLogin = true;
    const s = new Session(game, { id: 1, who: {}, size: { cols: 80, rows: 30 }, idleMs: 60000 });
    const ws = new FakeSocket();
    s.attach(ws);
    assert.deepEqual(ws.told('code'), [{ type: 'code', code: 'ab1C9' }]);
    assert.deepEqual(ws.told('login'), [{ type: 'login', at: true }]);
    game.emit('login', false);
    game.emit('open', 'http://example.org/mzq/down.html');
    assert.deepEqual(ws.told('login').at(-1), { type: 'login', at: false });
    assert.deepEqual(ws.told('open'), [{ type: 'open', url: 'http://example.org/mzq/down.html' }]);
    ws.emit('message', Buffer.from(JSON.stringify({ type: 'resize', cols: 5000, rows: 3 })), false);
    assert.deepEqual(game.size, [300, 10]);
    ws.emit('message', Buffer.from('w'), true);
    assert.deepEqual(game.written, ['w']);
    s.idle.stop();
    s.heartbeat.stop();
  });

  test('session: the first reason to end is the one told; nothing goes in after the exit', () => {
    const game = new FakeGame();
    const s = new Session(game, { id: 1, who: {}, size: { cols: 80, rows: 30 }, idleMs: 60000 });
    const ws = new FakeSocket();
    s.attach(ws);
    const ended = mock.fn();
    s.on('end', ended);
    s.end('idle');
    ws.emit('close'); // the page goes while the game winds down
    assert.equal(game.stops, 2);
    game.emit('exit', { code: 0, signal: null, stderr: '' });
    ws.emit('message', Buffer.from('x'), true);
    assert.deepEqual(game.written, []);
    assert.equal(ended.mock.calls[0].arguments[0].reason, 'idle');
  });

  test('session: a flood closes the socket with 1008 and ends the game', (t) => {
    const game = new FakeGame();
    // The clock stands still: a slow machine must not refill the bucket mid-flood.
    const s = new Session(game, { id: 1, who: {}, size: { cols: 80, rows: 30 }, idleMs: 60000, now: () => 0 });
    const ws = new FakeSocket();
    s.attach(ws);
    t.after(() => {
      s.idle.stop();
      s.heartbeat.stop();
    });
    for (let i = 0; i <= LIMITS.rateBurst; ++i) ws.emit('message', Buffer.from('r'), true);
    assert.equal(ws.closedWith, 1008);
    assert.equal(s.reason, 'rate');
  });
});

describe('rates that belong to the game', () => {
  const still = () => 0; // the clock stands still: a slow machine must not refill a bucket mid-test
  test('a page that comes back goes on with the bucket its game had', (t) => {
    const game = new FakeGame();
    const s = new Session(game, {
      id: 1,
      who: {},
      size: { cols: 80, rows: 30 },
      idleMs: 60000,
      graceMs: 60000,
      now: still,
    });
    t.after(() => game.emit('exit', { code: 0, signal: null, stderr: '' }));
    let ws;
    for (let i = 0; i <= LIMITS.rateBurst; ++i) {
      if (i % 16 === 0) {
        ws = new FakeSocket();
        s.attach(ws, { resume: i > 0 });
      }
      ws.emit('message', Buffer.from('r'), true);
    }
    assert.equal(ws.closedWith, 1008);
    assert.equal(s.reason, 'rate');
  });

  test('resizes past their rate wait, and the last size asked is the one the game gets', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
    const game = new FakeGame();
    const s = new Session(game, { id: 1, who: {}, size: { cols: 80, rows: 30 }, idleMs: 60000 });
    t.after(() => game.emit('exit', { code: 0, signal: null, stderr: '' }));
    const ws = new FakeSocket();
    s.attach(ws);
    for (let i = 1; i <= 40; ++i)
      ws.emit('message', Buffer.from(JSON.stringify({ type: 'resize', cols: 80 + i, rows: 30 })), false);
    assert.equal(game.resizes, LIMITS.reshapesBurst);
    assert.deepEqual(game.size, [80 + LIMITS.reshapesBurst, 30]);
    t.mock.timers.tick(1000 / LIMITS.reshapesPerSec);
    assert.equal(game.resizes, LIMITS.reshapesBurst + 1);
    assert.deepEqual(game.size, [120, 30]);
    t.mock.timers.tick(60000);
    assert.equal(game.resizes, LIMITS.reshapesBurst + 1, 'nothing more to do');
  });
});

describe('a session that loses its page', () => {
  const binary = (ws) => ws.sent.filter((d) => typeof d !== 'string').map((d) => d.toString());
  // Each session made is ended after its test, failed or not: its timers would keep the run alive.
  const made = [];
  const session = (graceMs = 60000) => {
    const game = new FakeGame();
    const s = new Session(game, { id: 1, who: {}, size: { cols: 20, rows: 5 }, idleMs: 60000, graceMs, token: 't' });
    made.push(game);
    return [s, game];
  };
  afterEach(() => {
    for (const game of made.splice(0)) game.emit('exit', { code: 0, signal: null, stderr: '' });
  });

  test('a page come back gets the screen, then what came meanwhile, then the live bytes; keys before that are not taken', async () => {
    const [s, game] = session();
    const away = mock.fn();
    s.on('away', away);
    const first = new FakeSocket();
    s.attach(first);
    game.emit('data', Buffer.from('\x1b[31mone'));
    first.emit('message', Buffer.from('k'), true);
    first.readyState = 3;
    first.emit('close');
    assert.equal(away.mock.callCount(), 1);
    assert.equal(game.stops, 0, 'the game waits');
    game.emit('data', Buffer.from(' two'));

    const again = new FakeSocket();
    s.attach(again, { resume: true });
    game.emit('data', Buffer.from(' three')); // while the screen is being made
    again.emit('message', Buffer.from('early'), true);
    await until('the screen', () => again.told('resumed').length);
    game.emit('data', Buffer.from(' four'));
    assert.deepEqual(again.told('resumed'), [{ type: 'resumed', got: 1, cols: 20, rows: 5, grace: 60 }]);
    const [screen, ...live] = binary(again);
    assert.match(screen, /^\x1bc.*\x1b\[31mone two/);
    assert.doesNotMatch(screen, /three/);
    assert.deepEqual(live, [' three', ' four']);
    assert.deepEqual(game.written, ['k'], 'a key before the page knew what the game got');
    again.emit('message', Buffer.from('m'), true);
    assert.deepEqual(game.written, ['k', 'm']);
  });

  test('a page that takes the game from another: the other is told and let go', async () => {
    const [s, game] = session();
    const first = new FakeSocket();
    s.attach(first);
    const second = new FakeSocket();
    s.attach(second, { resume: true });
    assert.equal(first.told('taken').length, 1);
    assert.equal(first.closedWith, 4001);
    first.emit('close'); // its close is no drop of the game's page
    first.emit('message', Buffer.from('x'), true);
    await until('the screen', () => second.told('resumed').length);
    assert.deepEqual(game.written, []);
    assert.equal(game.stops, 0);
  });

  test('no page back within the grace time: the game is ended once; without a grace time at once', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    for (const graceMs of [0, 5000]) {
      const [s, game] = session(graceMs);
      const ws = new FakeSocket();
      s.attach(ws);
      ws.emit('close');
      if (graceMs) {
        t.mock.timers.tick(graceMs - 1);
        assert.equal(game.stops, 0);
        t.mock.timers.tick(1);
      }
      assert.equal(game.stops, 1, `grace ${graceMs}`);
      assert.equal(s.reason, 'closed');
    }
  });
});

describe('host names served', () => {
  const loop = servedHosts({ host: '127.0.0.1', port: 8080, allowHosts: ['mzq.example.org'] });
  const lan = servedHosts({ host: '192.168.7.9', port: 8080, allowHosts: [] });
  test('a table of Host headers', () => {
    for (const [served, host, ok] of [
      [loop, '127.0.0.1:8080', true],
      [loop, 'localhost:8080', true],
      [loop, 'LOCALHOST:8080', true],
      [loop, '[::1]:8080', true],
      [loop, 'localhost', false], // port 80
      [loop, 'localhost:8081', false],
      [loop, 'evil.com:8080', false],
      [loop, 'rebind.attacker.test:8080', false],
      [loop, 'mzq.example.org', true],
      [loop, 'mzq.example.org:443', true],
      [loop, 'mzq.example.org.', false], // another name: refused, not mapped
      [loop, '127.0.0.1.:8080', false],
      [loop, 'mzq.example.org.evil.com', false],
      [loop, '127.0.0.1:8080@evil.com', false],
      [loop, '', false],
      [loop, undefined, false],
      [lan, '192.168.7.9:8080', true],
      [lan, 'localhost:8080', false],
      [lan, '127.0.0.1:8080', false],
    ]) {
      assert.equal(hostServed(served, host), ok, String(host));
    }
  });

  test('a table of Origins', () => {
    for (const [origin, allow, ok] of [
      ['http://127.0.0.1:8080', [], true],
      ['https://127.0.0.1:8080', [], true], // a TLS proxy in front
      ['https://mzq.example.org', [], true],
      ['http://evil.com', [], false],
      ['http://evil.com', ['http://evil.com'], true],
      ['http://evil.com', ['*'], true],
      ['null', [], false],
      [undefined, [], false],
      ['ftp://127.0.0.1:8080', [], false],
      ['http://127.0.0.1:8080/path', [], false],
      ['http://[', [], false],
    ]) {
      assert.equal(originServed(loop, origin, allow), ok, `${origin} ${allow}`);
    }
  });
});

describe('who is playing', () => {
  test('a table of peers and X-Forwarded-For: believed from a proxy named only, else the peer', () => {
    const req = (peer, fwd) => ({
      socket: { remoteAddress: peer },
      headers: fwd === undefined ? {} : { 'x-forwarded-for': fwd },
    });
    for (const [peer, fwd, proxies, addr] of [
      ['127.0.0.1', undefined, [], '127.0.0.1'],
      ['::ffff:127.0.0.1', '203.0.113.5', [], '127.0.0.1'], // any local user could say so
      ['::1', '203.0.113.5', [], '::1'],
      ['127.0.0.1', '203.0.113.5', ['127.0.0.1'], '203.0.113.5'],
      ['::1', '198.51.100.1, 203.0.113.5', ['::1'], '203.0.113.5'], // what came before the proxy's own is the client's word
      ['127.0.0.1', 'not-an-address', ['127.0.0.1'], '127.0.0.1'],
      ['10.0.0.1', '203.0.113.5', [], '10.0.0.1'],
      ['10.0.0.1', '203.0.113.5', ['10.0.0.1'], '203.0.113.5'],
      ['::ffff:10.0.0.1', '203.0.113.5', ['10.0.0.1'], '203.0.113.5'],
      ['10.0.0.9', '203.0.113.5', ['10.0.0.1'], '10.0.0.9'],
    ]) {
      assert.equal(clientAddress(req(peer, fwd), proxies).addr, addr, `${peer} ${fwd} ${proxies}`);
    }
  });

  test('a proxy named in any spelling of its address is believed; the address it adds is read in any spelling', () => {
    const req = (peer, fwd) => ({ socket: { remoteAddress: peer }, headers: { 'x-forwarded-for': fwd } });
    for (const [named, peer, fwd, addr] of [
      ['::ffff:127.0.0.1', '127.0.0.1', '203.0.113.5', '203.0.113.5'],
      ['127.0.0.1', '::ffff:127.0.0.1', '203.0.113.5', '203.0.113.5'],
      ['0:0:0:0:0:0:0:1', '::1', '203.0.113.5', '203.0.113.5'],
      ['::0001', '::1', '203.0.113.5', '203.0.113.5'],
      ['::1', '0:0:0:0:0:0:0:1', '203.0.113.5', '203.0.113.5'],
      ['2001:DB8:0:0:0:0:0:A', '2001:db8::a', '198.51.100.7', '198.51.100.7'],
      ['::1', '::1', '::ffff:203.0.113.5', '203.0.113.5'],
      ['::1', '::1', '2001:0DB8:0000::0001', '2001:db8::1'],
      ['::2', '::1', '203.0.113.5', '::1'],
    ]) {
      const { trustProxies } = parseOptions(['--trust-proxy', named]);
      assert.equal(clientAddress(req(peer, fwd), trustProxies).addr, addr, `${named} ${peer} ${fwd}`);
      // The proxy's connections are not counted as one address's either.
      const admission = new Admission({ ...DEFAULTS, maxPerAddress: 1, trustProxies });
      const sockets = [1, 2].map(() => Object.assign(new EventEmitter(), { remoteAddress: peer, destroy() {} }));
      for (const s of sockets) admission.connect(s);
      assert.equal(admission.turnedAway, addr === peer ? 1 : 0, `${named} ${peer}`);
    }
  });

  test('starts per address: a burst, then one a second, whatever became of the games; refusals take none', () => {
    let now = 0;
    const admission = new Admission({ ...DEFAULTS, maxGamesPerAddress: 2, now: () => now });
    const who = (addr) => ({ addr });
    let n = 0;
    // A game that ends at once (close code 4002) gives its place back, not its start.
    const start = (addr = '203.0.113.5') => {
      const { slot, refused } = admission.admit(who(addr), `token-${n++}`);
      if (slot) admission.release(slot);
      return refused?.reason ?? 'started';
    };
    for (const [at, addr, result] of [
      [0, undefined, 'started'],
      [0, undefined, 'started'],
      [0, undefined, 'started'],
      [0, undefined, 'started'],
      [0, undefined, 'starts'],
      [0, '203.0.113.6', 'started'], // another address has its own
      [0, '2001:db8:1:2::1', 'started'],
      [999, undefined, 'starts'],
      [1000, undefined, 'started'],
      [1000, undefined, 'starts'],
      [3500, undefined, 'started'],
      [3500, undefined, 'started'],
      [3500, undefined, 'starts'],
      [60000, undefined, 'started'], // full again, and no more than full
      [60000, undefined, 'started'],
      [60000, undefined, 'started'],
      [60000, undefined, 'started'],
      [60000, undefined, 'starts'],
    ]) {
      now = at;
      assert.equal(start(addr), result, `${at} ${addr ?? ''}`);
    }
    // Refused for another limit, a page keeps its starts for later.
    now = 120000;
    const held = [0, 1].map((i) => admission.admit(who('198.51.100.1'), `held-${i}`).slot);
    for (let i = 0; i < 10; ++i) assert.equal(start('198.51.100.1'), 'address');
    for (const slot of held) admission.release(slot);
    assert.deepEqual(
      [0, 1, 2].map(() => start('198.51.100.1')),
      ['started', 'started', 'starts'],
    );
  });

  test('an IPv6 client counts by its /64; an IPv4 one by its address', () => {
    for (const [addr, key] of [
      ['203.0.113.5', '203.0.113.5'],
      ['2001:db8:1:2:3:4:5:6', '2001:db8:1:2::/64'],
      ['2001:db8:1:2:ffff::1', '2001:db8:1:2::/64'],
      ['2001:DB8:1:2::9', '2001:db8:1:2::/64'],
      ['2001:db8:0001:0002::1', '2001:db8:1:2::/64'],
      ['2001:db8::1', '2001:db8:0:0::/64'],
      ['2001:db8:1:3::1', '2001:db8:1:3::/64'],
      ['::1', '0:0:0:0::/64'],
      ['fe80::1%eth0', 'fe80:0:0:0::/64'],
      ['64:ff9b::192.0.2.1', '64:ff9b:0:0::/64'],
    ]) {
      assert.equal(addressKey(addr), key, addr);
    }
  });
});

describe('the log', () => {
  test('control bytes C0, DEL and C1 are written as \\xNN and read back', () => {
    for (const [value, written] of [
      ['plain', 'plain'],
      ['中文', '中文'],
      ['a b', '"a b"'],
      ['say "hi"', '"say \\"hi\\""'],
      ['back\\slash', '"back\\\\slash"'],
      ['\x1b[31m', '"\\x1b[31m"'],
      ['line\nforged=1', '"line\\x0aforged=1"'],
      ['\x7f\x85\x9b', '"\\x7f\\x85\\x9b"'],
      ['\x00', '"\\x00"'],
    ]) {
      assert.equal(escapeValue(value), written, JSON.stringify(value));
      const line = logLine({ event: 'x', v: value });
      assert.doesNotMatch(line, /[\x00-\x1f\x7f-\x9f]/);
      assert.equal(parseLine(line).v, value);
    }
  });
});

describe("the game's note of a page to open", () => {
  test('a table of addresses: only http(s) with a host and no blank or control character goes to the page', () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-open-test-'));
    try {
      for (const [note, opened] of [
        ['https://example.org/mzq/down.html\n', 'https://example.org/mzq/down.html'],
        ['HTTP://example.org/', 'HTTP://example.org/'],
        ['javascript:alert(1)', null],
        ['file:///etc/passwd', null],
        ['http:///mzq/down.html', null],
        ['http://exa mple.org/', null],
        ['http://example.org/\x1b[2J', null],
        ['http://example.org/\u009b31m', null],
        [`https://example.org/${'a'.repeat(2048)}`, null],
      ]) {
        const game = new EventEmitter();
        game.folder = folder;
        const told = [];
        game.on('open', (url) => told.push(url));
        fs.writeFileSync(path.join(folder, OPEN_NOTE), note);
        Game.prototype.readOpen.call(game);
        assert.deepEqual(told, opened === null ? [] : [opened], JSON.stringify(note));
        assert.equal(fs.existsSync(path.join(folder, OPEN_NOTE)), false);
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('what the game tells of itself', () => {
  test('a table of lines: events with their fields, and what is no event', () => {
    for (const [line, event] of [
      ['0 login', { ms: 0, name: 'login', fields: {} }],
      [
        '1234 enter chapter=1 level=3 difficulty=hard',
        { ms: 1234, name: 'enter', fields: { chapter: '1', level: '3', difficulty: 'hard' } },
      ],
      ['9 save code=aB3_-', { ms: 9, name: 'save', fields: { code: 'aB3_-' } }],
      ['login', null],
      ['-1 hub', null],
      ['1.5 hub', null],
      ['1 Hub', null],
      ['1 hub x', null],
      ['1 hub =1', null],
      ['1 hub a=', null],
      ['1 hub a=1 a=2', null],
      ['1 hub a=<b>', null],
      ['1  hub', null],
      ['1 hub a=1 ', null],
    ]) {
      assert.deepEqual(parseEvent(line), event, JSON.stringify(line));
    }
  });

  test('where the player is, event by event; level 8 for its metric from its ride on', () => {
    const game = { where: { at: 'login' } };
    const level8 = () => inLevel8({ game });
    for (const [line, at, riding] of [
      ['10 login', 'hub', false],
      ['20 chapter chapter=2', 'chapter', false],
      ['30 enter chapter=2 level=8 difficulty=easy', 'level', false],
      ['35 ride chapter=2 level=8 difficulty=easy', 'level', true],
      ['40 save code=abcde', 'level', true],
      ['60 clear chapter=2 level=8 difficulty=easy ms=30', 'level', false],
      ['70 hub', 'hub', false],
      ['80 enter chapter=1 level=7 difficulty=easy', 'level', false],
      ['90 shop', 'shop', false],
      ['99 end', 'end', false],
    ]) {
      game.where = place(game.where, parseEvent(line));
      assert.equal(game.where.at, at, line);
      assert.equal(level8(), riding, line);
    }
  });

  test("the file is read a whole line at a time, each once, an overlong line's rest dropped", () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-events-'));
    try {
      const file = path.join(dir, 'browser.events');
      const tail = new EventsTail(file);
      const names = () => tail.read().map((e) => e.name);
      assert.deepEqual(names(), [], 'no file yet');
      fs.writeFileSync(file, '1 login\n2 hu');
      assert.deepEqual(names(), ['login']);
      fs.appendFileSync(file, 'b\n3 shop\n');
      assert.deepEqual(names(), ['hub', 'shop']);
      assert.deepEqual(names(), [], 'nothing twice');
      fs.appendFileSync(file, `4 hub pad=${'x'.repeat(600)}`);
      assert.deepEqual(names(), []);
      // What comes after is still that line's, however it reads.
      fs.appendFileSync(file, '6 shop\n5 end\n');
      assert.deepEqual(names(), ['end']);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
