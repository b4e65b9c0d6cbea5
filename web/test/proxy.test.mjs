// Several servers behind one nginx, as the README sets them up: games spread
// over both, and a page that drops its connection comes back through nginx
// to the server that runs its game, sent there by its token.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { cell, launch, settles, stepIntoLevel1, tap } from './browser.mjs';
import { events, Player, startRelay, startServer, until } from './helpers.mjs';

const NGINX = ['/usr/sbin/nginx', '/usr/local/sbin/nginx'].find((p) => fs.existsSync(p));

async function freePort() {
  const probe = net.createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address();
  await new Promise((r) => probe.close(r));
  return port;
}

// The README's proxy, on loopback without TLS: nginx as this test's own
// process, with its prefix, configuration, logs and temporary files in a
// folder of its own.
async function startNginx(ports) {
  if (!NGINX) throw new Error('no nginx: install the nginx package (./run-tests does as root)');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-nginx-'));
  const port = await freePort();
  const at = (name) => path.join(dir, name);
  fs.writeFileSync(
    at('nginx.conf'),
    `daemon off;
master_process off;
pid ${at('nginx.pid')};
error_log ${at('error.log')} info;
events { worker_connections 256; }
http {
    access_log ${at('access.log')};
    client_body_temp_path ${at('body')};
    proxy_temp_path ${at('proxy')};
    fastcgi_temp_path ${at('fastcgi')};
    uwsgi_temp_path ${at('uwsgi')};
    scgi_temp_path ${at('scgi')};
    upstream mzq {
        hash $arg_token consistent;
${ports.map((p) => `        server 127.0.0.1:${p};`).join('\n')}
    }
    server {
        listen 127.0.0.1:${port};
        location / {
            proxy_pass http://mzq;
            proxy_http_version 1.1;
            proxy_set_header Upgrade $http_upgrade;
            proxy_set_header Connection "upgrade";
            proxy_set_header Host $host;
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
            proxy_read_timeout 1h;
        }
    }
}
`,
  );
  const child = spawn(NGINX, ['-p', dir, '-c', at('nginx.conf'), '-e', at('error.log')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let said = '';
  child.stderr.on('data', (d) => {
    said += d;
  });
  await until(
    'nginx to listen',
    () =>
      new Promise((resolve, reject) => {
        if (child.exitCode !== null)
          return reject(new Error(`nginx ended: ${said}${fs.readFileSync(at('error.log'), 'utf8')}`));
        const s = net.connect(port, '127.0.0.1');
        s.once('connect', () => {
          s.destroy();
          resolve(true);
        });
        s.once('error', () => resolve(false));
      }),
    10000,
    50,
  );
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => child.once('exit', r));
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const randomToken = () =>
  Buffer.from(Array.from({ length: 24 }, () => Math.floor(Math.random() * 256))).toString('base64url');
const overlay = (page) => page.$eval('#overlay', (e) => (e.hidden ? null : e.textContent));

describe('two servers behind nginx', () => {
  let servers;
  let nginx;
  before(async () => {
    // Every page comes from loopback here: the cap per address is no part of it.
    const args = ['--resume-grace', '60', '--allow-host', '127.0.0.1', '--max-games-per-address', '64'];
    args.push('--trust-proxy', '127.0.0.1'); // nginx's address, as the README has it
    servers = await Promise.all([startServer(args), startServer(args)]);
    nginx = await startNginx(servers.map((s) => new URL(s.url).port));
  });
  after(async () => {
    await nginx?.stop();
    await Promise.all((servers ?? []).map((s) => s.stop()));
  });

  test('games spread over both servers, and each dropped one comes back to its own game', async () => {
    const front = { wsUrl: `ws://127.0.0.1:${nginx.port}/ws`, origin: `http://127.0.0.1:${nginx.port}` };
    const players = [];
    try {
      // New tokens until each server runs a game (every one a coin toss).
      while (players.length < 40 && servers.some((s) => events(s, 'start').length === 0)) {
        const token = randomToken();
        const p = new Player(front, { query: `cols=80&rows=30&token=${token}` });
        players.push({ p, token });
        await p.message('session');
        await p.freshCode();
      }
      assert.ok(
        servers.every((s) => events(s, 'start').length > 0),
        'both servers run games',
      );
      const codes = await Promise.all(players.map(({ p }) => p.freshCode()));
      for (const { p } of players) p.ws.terminate();
      await until(
        'every page missed',
        () => servers.reduce((n, s) => n + events(s, 'away').length, 0) === players.length,
      );

      // Back in the other order: no turn-taking of the servers can line up.
      for (let i = players.length - 1; i >= 0; --i) {
        const p = new Player(front, { query: `cols=80&rows=30&token=${players[i].token}&resume=1` });
        players.push({ p });
        await until('an answer', () => p.control.some((m) => m.type === 'resumed' || m.type === 'gone'));
        assert.ok(
          p.control.some((m) => m.type === 'resumed'),
          `game ${i} found`,
        );
        await p.sees(`初始存档码:${codes[i]}`);
      }
      assert.equal(
        servers.reduce((n, s) => n + events(s, 'gone').length, 0),
        0,
      );
    } finally {
      for (const { p } of players) p.ws.terminate();
    }
  });

  test("a finished game's recording is fetched through nginx from the server that kept it", async () => {
    const front = { wsUrl: `ws://127.0.0.1:${nginx.port}/ws`, origin: `http://127.0.0.1:${nginx.port}` };
    const started = servers.map((s) => events(s, 'start').length);
    const games = [];
    try {
      // Four on each, in the order the tokens fell: a proxy that ignored the
      // token would send some of the downloads to the other server. Each
      // from an address of its own, which keeps 8 recordings at most.
      const fewest = () => Math.min(...servers.map((s, i) => events(s, 'start').length - started[i]));
      while (games.length < 60 && fewest() < 4) {
        const token = randomToken();
        const localAddress = `127.0.0.${10 + games.length}`;
        const p = new Player(front, { query: `cols=80&rows=30&token=${token}`, localAddress });
        const { id } = await p.message('recording');
        await p.sees('初始存档码:');
        games.push({ p, token, id });
      }
      assert.ok(fewest() >= 4, 'both servers run games');
      for (const { p } of games) {
        p.send('\x03');
        await p.message('end');
      }
      // As the page asks for it: its token in the address, for the hash.
      for (const { token, id } of games) {
        const target = `/recording/${id}.rec?token=${token}`;
        const status = await new Promise((resolve, reject) => {
          const headers = { 'Sec-Fetch-Site': 'same-origin' };
          http
            .get(`http://127.0.0.1:${nginx.port}${target}`, { headers }, (res) => {
              res.resume();
              res.on('end', () => resolve(res.statusCode));
            })
            .on('error', reject);
        });
        assert.equal(status, 200, `the recording ${id}`);
      }
    } finally {
      for (const { p } of games) p.ws.terminate();
    }
  });

  test('a page that drops its connection comes back through nginx to its game', async () => {
    const relay = await startRelay(nginx.port);
    const browser = await launch();
    try {
      const page = await stepIntoLevel1(browser, relay.url);
      const resumed = () => servers.reduce((n, s) => n + events(s, 'resume').length, 0);
      const earlier = resumed();
      relay.cut();
      await until('the game taken back', () => resumed() > earlier, 20000);
      await until('the page back in its game', async () => (await overlay(page)) === null, 20000, 30);
      assert.deepEqual(await cell(page), [2, 1]);
      await tap(page, 's');
      await settles(page, [3, 1]);
    } finally {
      await browser.close();
      await relay.close();
    }
  });
});
