// Shared by the web tests and benchmarks: a server in a child process with a
// temporary folder of its own, and a WebSocket player that reads the screen.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

import { Screen } from './screen.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '..');
export const repoRoot = path.resolve(webDir, '..');
export const gameBinary = process.env.MZQ_WEB_GAME ?? path.join(repoRoot, 'build', 'mzq');
export const fixture = (name) => path.join(here, 'fixtures', name);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A translation's texts, as the build compiles them into the game: the
// msgstr of (context, msgid) in po/FILE, a fuzzy or empty one none; the
// text itself where there is none.
export function poTexts(file) {
  const out = new Map();
  const text = fs.readFileSync(path.join(repoRoot, 'po', file), 'utf8');
  for (const entry of text.split(/\n\n+/)) {
    if (/^#, .*fuzzy/m.test(entry)) continue;
    const field = (name) => {
      const m = new RegExp(`^${name} ((?:".*"(?:\\n|$))+)`, 'm').exec(entry);
      return m
        ? m[1]
            .trim()
            .split('\n')
            .map((l) => JSON.parse(l.trim()))
            .join('')
        : null;
    };
    const id = field('msgid');
    const str = field('msgstr');
    if (id && str) out.set(`${field('msgctxt') ?? ''}\u0004${id}`, str);
  }
  return (msgid, ctx = '') => out.get(`${ctx}\u0004${msgid}`) ?? msgid;
}

export async function until(what, test, timeoutMs = 10000, everyMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// The server as an operator starts it. Its session folders go to a
// temporary folder of its own, so a test can see that none is left.
// `wrap` runs it under another program (prlimit), `tmp` reuses the folder
// of a server before it. A game ends with its socket unless the test gives
// it a grace time (--resume-grace): only the tests of coming back do;
// SIGTERM ends the games at once unless the test gives a --drain; and games
// start from one address as fast as a test likes, unless it tests the rate
// (--max-starts-per-address). `inFile`: those the test's config file sets,
// left to it.
export async function startServer(args = [], { game = gameBinary, env = {}, wrap = [], tmp: reuse, inFile = [] } = {}) {
  const tmp = reuse ?? fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-test-'));
  const given = (name) => args.includes(`--${name}`) || inFile.includes(name);
  const grace = given('resume-grace') ? [] : ['--resume-grace', '0'];
  const drain = given('drain') ? [] : ['--drain', '0'];
  const starts = given('max-starts-per-address') ? [] : ['--max-starts-per-address', '1000000'];
  const argv = [
    process.execPath,
    path.join(webDir, 'server.mjs'),
    ...['--port', '0', '--game', game],
    ...grace,
    ...drain,
    ...starts,
    ...args,
  ];
  const child = spawn(wrap[0] ?? argv[0], [...wrap.slice(1), ...(wrap.length ? argv : argv.slice(1))], {
    env: { ...process.env, ...env, TMPDIR: tmp },
    // A descriptor left open by the parent, as a shell or a supervisor may leave one.
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  let buffered = '';
  child.stdout.on('data', (d) => {
    buffered += d;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    lines.push(...parts);
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const first = await until(
    'the server to listen',
    () => lines.find((l) => l.includes('serving on')) ?? (child.exitCode !== null && `exit:${stderr}`),
  );
  if (first.startsWith('exit:')) {
    fs.rmSync(tmp, { recursive: true, force: true });
    throw new Error(`server did not start: ${first}`);
  }
  const url = /http:\/\/[^/\s]+\//.exec(first)[0];
  return {
    url,
    wsUrl: `${url.replace('http:', 'ws:')}ws`,
    origin: url.replace(/\/$/, ''),
    tmp,
    lines,
    child,
    sessionFolders: () => fs.readdirSync(tmp).filter((n) => n.startsWith('mzq-web-')),
    exited: new Promise((r) => child.once('exit', r)),
    async stop({ keep = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await this.exited;
      }
      if (!keep) fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// A TCP relay to a port on loopback, standing for the network between a
// page and its server: cut() drops every connection through it (a reset,
// as when the network goes away), down(true) drops new ones at once until
// down(false), swallow(true) loses what the pages send, as a link
// that has died before anyone notices, and stall() lets the connections
// open now pass nothing more either way, without closing them.
export async function startRelay(port) {
  const pairs = new Set();
  let down = false;
  let swallowing = false;
  const server = net.createServer((page) => {
    if (down) return page.resetAndDestroy();
    const upstream = net.connect(port, '127.0.0.1');
    const pair = { page, upstream, stalled: false };
    pairs.add(pair);
    page.on('data', (d) => {
      if (!swallowing && !pair.stalled) upstream.write(d);
    });
    upstream.on('data', (d) => {
      if (!pair.stalled) page.write(d);
    });
    const end = () => {
      pairs.delete(pair);
      page.destroy();
      upstream.destroy();
    };
    for (const s of [page, upstream]) {
      s.on('error', end);
      s.on('close', end);
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const at = server.address().port;
  return {
    port: at,
    url: `http://127.0.0.1:${at}/`,
    cut() {
      for (const { page, upstream } of pairs) {
        page.resetAndDestroy();
        upstream.resetAndDestroy();
      }
    },
    down(on) {
      down = on;
    },
    swallow(on) {
      swallowing = on;
    },
    stall() {
      for (const pair of pairs) pair.stalled = true;
    },
    close() {
      this.cut();
      return new Promise((r) => server.close(r));
    },
  };
}

// The words of one of the server's log lines, its escapes undone (log.mjs).
export function parseLine(line) {
  const words = {};
  for (const m of line.matchAll(/(\w+)=("(?:[^"\\]|\\.)*"|\S+)/g)) {
    let v = m[2];
    if (v.startsWith('"')) {
      v = v
        .slice(1, -1)
        .replace(/\\(x[0-9a-f]{2}|.)/g, (_, e) =>
          e.length === 3 ? String.fromCharCode(Number.parseInt(e.slice(1), 16)) : e,
        );
    }
    words[m[1]] = v;
  }
  return words;
}

export const events = (server, name) => server.lines.filter((l) => l.includes(` event=${name} `)).map(parseLine);
// The log comes by a pipe, a page's answer by its socket: a line written
// just before the answer may still be on its way. The reason of the
// server's nth refusal, once its line is in.
export const refusal = (server, n) => until(`refusal ${n} in the log`, () => events(server, 'refused')[n - 1]?.reason);

// A process that has exited is not alive even before it is reaped: the games
// of a killed server wait for the machine's init, which may take seconds.
export const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

// A player over a bare WebSocket, reading the screen as the page would.
export class Player {
  constructor(server, { cols = 80, rows = 30, origin = server.origin, query, headers, localAddress } = {}) {
    this.screen = new Screen(cols, rows);
    this.control = [];
    this.frames = 0;
    this.closed = null;
    const q = query ?? `cols=${cols}&rows=${rows}`;
    this.ws = new WebSocket(`${server.wsUrl}?${q}`, { ...(origin === null ? {} : { origin }), headers, localAddress });
    this.ws.binaryType = 'nodebuffer';
    this.opened = new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('unexpected-response', (_req, res) =>
        reject(Object.assign(new Error(`HTTP ${res.statusCode}`), { status: res.statusCode })),
      );
      this.ws.once('error', reject);
    });
    this.opened.catch(() => {});
    this.ws.on('error', () => {});
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) {
        this.bytes = (this.bytes ?? 0) + data.length;
        const frames = this.screen.feed(data);
        this.frames += frames;
        this.onBytes?.(data);
        if (frames) this.onFrame?.();
      } else this.control.push(JSON.parse(data.toString()));
    });
    this.ws.on('close', (code) => {
      this.closed = code;
    });
  }

  send(text) {
    this.ws.send(Buffer.from(text, 'utf8'));
  }

  resize(cols, rows) {
    this.ws.send(JSON.stringify({ type: 'resize', cols, rows }));
  }

  sees(text, timeoutMs = 10000) {
    return until(`"${text}" on the screen`, () => this.screen.text().includes(text), timeoutMs);
  }

  message(type, timeoutMs = 10000) {
    return until(`a ${type} message`, () => this.control.find((m) => m.type === type), timeoutMs);
  }

  close() {
    this.ws.close();
    return until('the socket to close', () => this.closed !== null);
  }

  // Fresh code, no network: the hub.
  // The fresh game's code at the login, once it is drawn whole: the label
  // comes a moment before the code.
  async freshCode(timeoutMs = 10000) {
    let code = null;
    await until(
      'the fresh code on the screen',
      () => (code = /初始存档码:(\S{5})/.exec(this.screen.text())?.[1]),
      timeoutMs,
    );
    return code;
  }

  async login(timeoutMs = 20000) {
    const code = await this.freshCode(timeoutMs);
    this.send(`${code}\r`);
    await this.sees('是否允许游戏访问您的网络', timeoutMs);
    this.send('0\r');
    await this.sees('冷知识', timeoutMs);
    return code;
  }
}
