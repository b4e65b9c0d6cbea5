// The browser server installed as a host installs it: `cmake --install
// --component web` into a scratch prefix, its systemd unit checked by
// systemd-analyze, and its launcher started as an unprivileged user on the
// read-only tree (as DynamicUser runs it), played in Chromium; and started
// as the unit starts it, under the unit's system-call filter and address
// families (sandbox.cpp, MZQ_SANDBOX), with each config the README gives.
//   MZQ_BUILD=build-dir MZQ_SANDBOX=build-dir/tests/sandbox node --test tests/install/web.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, login, sees, tap } from '../../web/test/browser.mjs';
import { Player, until, webDir } from '../../web/test/helpers.mjs';
import { sandboxArgs, sandboxOf, serviceLines } from './unit.mjs';

const BUILD = path.resolve(process.env.MZQ_BUILD ?? 'build');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...opts });

// The status of a GET with these headers (fetch() keeps its own Host).
const status = (url, headers = {}) =>
  new Promise((resolve, reject) => {
    http
      .get(url, { headers }, (res) => {
        res.resume();
        resolve(res.statusCode);
      })
      .on('error', reject);
  });

// Every path under `root` with its mode, size and modification time.
function snapshot(root) {
  const seen = {};
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const p = path.join(dir, name);
      const st = fs.lstatSync(p);
      seen[path.relative(root, p)] = [st.mode, st.size, st.mtimeMs];
      if (st.isDirectory()) walk(p);
    }
  };
  walk(root);
  return seen;
}

describe('the installed web server', () => {
  let top;
  let prefix;
  before(() => {
    top = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-web-install-'));
    fs.chmodSync(top, 0o755); // the unprivileged user reaches the tree
    prefix = path.join(top, 'usr');
    run('cmake', ['--install', BUILD, '--prefix', prefix]);
    run('cmake', ['--install', BUILD, '--prefix', prefix, '--component', 'web']);
  });
  after(() => fs.rmSync(top, { recursive: true, force: true }));

  test('the server, the production packages of the lockfile and no other, the launcher, unit and config', () => {
    const web = path.join(prefix, 'share', 'mzq', 'web');
    for (const f of [
      'bin/mzq',
      'bin/mzq-web',
      'lib/systemd/system/mzq-web.service',
      'etc/mzq/web.conf',
      'share/mzq/web/server.mjs',
      'share/mzq/web/lib/server.mjs',
      'share/mzq/web/public/index.html',
      'share/mzq/web/public/protocol.js',
    ]) {
      assert.ok(fs.existsSync(path.join(prefix, f)), f);
    }
    assert.ok(fs.statSync(path.join(prefix, 'bin', 'mzq-web')).mode & 0o111);
    const lock = JSON.parse(fs.readFileSync(path.join(webDir, 'package-lock.json'), 'utf8'));
    for (const [where, entry] of Object.entries(lock.packages)) {
      if (where === '') continue;
      const installed = fs.existsSync(path.join(web, where));
      if (entry.dev) assert.ok(!installed, `a dev package: ${where}`);
      else if (!entry.optional) assert.ok(installed, `a production package: ${where}`);
    }
    // The native parts, as npm chose them for this machine; they load.
    const r = spawnSync(
      process.execPath,
      ['-e', "import('@lydell/node-pty').then(() => import('koffi')).then(() => console.log('loaded'))"],
      { cwd: web, encoding: 'utf8' },
    );
    assert.equal(r.stdout.trim(), 'loaded', r.stderr);
  });

  test('systemd-analyze verifies the unit and rates its exposure 2.0 or lower', () => {
    const unit = path.join(prefix, 'lib', 'systemd', 'system', 'mzq-web.service');
    const text = fs.readFileSync(unit, 'utf8');
    assert.match(
      text,
      new RegExp(
        `^ExecStart=${prefix}/bin/mzq-web --config ${prefix}/etc/mzq/web.conf --recordings-dir %S/mzq-web$`,
        'm',
      ),
    );
    const verify = spawnSync('systemd-analyze', ['verify', unit], {
      encoding: 'utf8',
    });
    assert.equal(verify.status, 0, verify.stdout + verify.stderr);
    assert.equal(verify.stderr, '');
    const security = run('systemd-analyze', ['security', '--offline=yes', unit]);
    const score = Number(/Overall exposure level for mzq-web\.service: (\d+\.\d+)/.exec(security)?.[1]);
    console.log(`systemd-analyze security: ${score}`);
    assert.ok(score <= 2.0, security);
    // The sandbox a host is promised, as systemd reads it.
    const checks = JSON.parse(run('systemd-analyze', ['security', '--offline=yes', '--json=short', unit]));
    const set = new Map(checks.map((c) => [c.name, c.set]));
    for (const name of [
      'User=/DynamicUser=',
      'ProtectSystem=',
      'ProtectHome=',
      'PrivateTmp=',
      'PrivateDevices=',
      'NoNewPrivileges=',
      'RestrictAddressFamilies=~AF_PACKET',
      'RestrictAddressFamilies=~AF_NETLINK',
      'SystemCallFilter=~@mount',
      'CapabilityBoundingSet=~CAP_SYS_ADMIN',
    ]) {
      assert.equal(set.get(name), true, name);
    }
  });

  test('the launcher tells its own name; it refuses a Node older than 20', () => {
    const help = run(path.join(prefix, 'bin', 'mzq-web'), ['--help']);
    assert.match(help, /^usage: mzq-web \[options\]\n/);
    assert.match(help, /--config FILE/);
    const fake = path.join(top, 'node18');
    fs.writeFileSync(fake, '#!/bin/sh\necho v18.19.0\n', { mode: 0o755 });
    const r = spawnSync(path.join(prefix, 'bin', 'mzq-web'), ['--help'], {
      env: { ...process.env, MZQ_NODE: fake },
      encoding: 'utf8',
    });
    assert.equal(r.status, 1);
    assert.equal(r.stderr, 'mzq-web: Node.js 20 or later is needed (this is v18.19.0)\n');
  });

  test('started as an unprivileged user on the read-only tree, it serves a game played in Chromium', async () => {
    const root = process.getuid() === 0;
    const state = fs.mkdtempSync(path.join(top, 'state-'));
    if (root) fs.chownSync(state, 65534, 65534);
    const before = snapshot(prefix);
    const launcher = [path.join(prefix, 'bin', 'mzq-web'), '--config', path.join(prefix, 'etc', 'mzq', 'web.conf')];
    const argv = [...launcher, '--port', '0'];
    // As DynamicUser: another user, no groups, no new privileges.
    const wrapped = root
      ? ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--no-new-privs', ...argv]
      : argv;
    if (!root) console.log('not root: the launcher runs as this user');
    const child = spawn(wrapped[0], wrapped.slice(1), {
      cwd: state,
      env: { PATH: process.env.PATH, TMPDIR: state, LANG: 'C.UTF-8' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      out += d;
    });
    child.stderr.on('data', (d) => {
      err += d;
    });
    const exited = new Promise((r) => child.once('exit', r));
    const browser = await launch();
    try {
      const url = await until(
        'the server to listen',
        () => /serving on (http:\S+)/.exec(out)?.[1] ?? (child.exitCode !== null && assert.fail(`ended: ${err}`)),
        60000,
      );
      const page = await browser.newPage({
        viewport: { width: 1100, height: 800 },
      });
      await page.goto(url);
      await login(page);
      const pid = Number(/event=start .*pid=(\d+)/.exec(out)?.[1]);
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      if (root) assert.match(status, /^Uid:\s+65534\s/m);
      assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), path.join(prefix, 'bin', 'mzq'));
      await tap(page, '0');
      await sees(page, '修改已生效');
      await page.keyboard.down('Control');
      await tap(page, 'c');
      await page.keyboard.up('Control');
      await until('the game to end', () => /event=end .*status=130/.test(out), 30000);
      // No game left, but its recording is kept: the drain would wait out
      // its time for the page to fetch it; a second SIGTERM ends it.
      child.kill('SIGTERM');
      await until('the drain', () => /event=drain /.test(out), 30000);
      child.kill('SIGTERM');
      assert.equal(await exited, 0, err);
      assert.deepEqual(snapshot(prefix), before);
      assert.deepEqual(
        fs.readdirSync(state).filter((n) => n.startsWith('mzq-web-')),
        [],
      );
    } finally {
      await browser.close();
      if (child.exitCode === null) child.kill('SIGKILL');
    }
  });

  test("the unit's sandbox is read as systemd reads its lines", () => {
    // A line of another section is none of the service's.
    const unit = (lines) =>
      `[Unit]\nDescription=x\n[Service]\n${lines.join('\n')}\n[Install]\nSystemCallFilter=ptrace\n`;
    const calls = (lines) => sandboxOf(unit(lines)).calls;
    const families = (lines) => sandboxOf(unit(lines)).families;
    // An allow-list starts from @default; a later ~ line takes names out.
    const service = calls(['SystemCallFilter=@system-service']);
    assert.equal(service.allow, true);
    for (const name of ['execve', 'exit_group', 'socket', 'read']) assert.ok(service.names.includes(name), name);
    for (const name of ['pkey_alloc', 'ptrace', 'mount']) assert.ok(!service.names.includes(name), name);
    assert.ok(calls(['SystemCallFilter=@system-service @pkey']).names.includes('pkey_alloc'));
    assert.ok(calls(['SystemCallFilter=read']).names.includes('execve'), '@default comes with an allow-list');
    const less = calls(['SystemCallFilter=@system-service', 'SystemCallFilter=~@resources']);
    assert.ok(service.names.includes('setrlimit') && !less.names.includes('setrlimit'));
    // A deny-list: ~ lines add, plain ones take out; an empty line starts again.
    assert.deepEqual(calls(['SystemCallFilter=~ptrace mount', 'SystemCallFilter=mount']), {
      allow: false,
      names: ['ptrace'],
    });
    assert.deepEqual(calls(['SystemCallFilter=~ptrace', 'SystemCallFilter=', 'SystemCallFilter=~mount']).names, [
      'mount',
    ]);
    assert.equal(calls([]), null);
    assert.equal(sandboxOf(unit(['SystemCallErrorNumber=EPERM'])).errno, 1);
    assert.deepEqual(families(['RestrictAddressFamilies=AF_INET AF_UNIX', 'RestrictAddressFamilies=~AF_INET']), {
      allow: true,
      names: ['AF_UNIX'],
    });
    assert.deepEqual(families(['RestrictAddressFamilies=none']), { allow: true, names: [] });
    assert.deepEqual(families(['RestrictAddressFamilies=~AF_PACKET']), { allow: false, names: ['AF_PACKET'] });
  });

  // The unit's ExecStart=, Environment= and WorkingDirectory= with their
  // specifiers, the sandbox's seccomp filters and DynamicUser's user, one
  // row a config; a game played to its end, its recording and its cast
  // fetched. The runtime folder is on a tmpfs, as /run is.
  test('under the unit, each config of the README serves a game, records it and casts it', async () => {
    const sandbox = process.env.MZQ_SANDBOX && path.resolve(process.env.MZQ_SANDBOX);
    assert.ok(sandbox && fs.existsSync(sandbox), 'MZQ_SANDBOX: the sandbox tool, built with libseccomp-dev');
    const unitText = fs.readFileSync(path.join(prefix, 'lib', 'systemd', 'system', 'mzq-web.service'), 'utf8');
    const unit = serviceLines(unitText);
    const wanted = sandboxOf(unitText);
    // What this test runs, so that a unit that drops one is seen.
    assert.equal(wanted.calls?.allow, true);
    assert.equal(wanted.families?.allow, true);
    assert.ok(!wanted.families.names.includes('AF_NETLINK'));
    const root = process.getuid() === 0;
    const shm = fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
    const conf = fs.readFileSync(path.join(prefix, 'etc', 'mzq', 'web.conf'), 'utf8');
    const lines = path.join(BUILD, 'node-lines', 'node_modules');
    const nodeLines = fs.existsSync(lines)
      ? fs
          .readdirSync(lines)
          .filter((n) => /^node(\d+)$/.test(n) && Number(n.slice(4)) >= 20)
          .map((n) => path.join(lines, n, 'bin', 'node'))
          .filter((n) => fs.existsSync(n))
      : [];
    const others = Object.values(os.networkInterfaces())
      .flat()
      .filter((a) => !a.internal && !a.address.startsWith('fe80'))
      .map((a) => (a.family === 'IPv6' ? `[${a.address}]` : a.address));
    const behindProxy = 'allow-host = mzq.example.org\ntrust-proxy = 10.0.0.1\nmax-sessions = 64\n';
    const rows = [
      ['the defaults', ''],
      ['every address, behind a proxy, with metrics', `host = 0.0.0.0\n${behindProxy}metrics = 127.0.0.1:0\n`],
      ['every IPv6 and IPv4 address', `host = ::\n${behindProxy}`],
      ['JSON logs', 'log-format = json\n'],
      ['two workers', 'workers = 2\n'],
      ...nodeLines.map((node) => [`the defaults on ${node}`, '', node]),
    ];
    for (const [what, settings, node] of rows) {
      const top2 = fs.mkdtempSync(path.join(top, 'unit-'));
      const state = path.join(top2, 'state');
      const runtime = fs.mkdtempSync(path.join(shm, 'mzq-web-unit-'));
      fs.mkdirSync(state);
      for (const d of [state, runtime]) if (root) fs.chownSync(d, 65534, 65534);
      const confFile = path.join(top2, 'web.conf');
      fs.writeFileSync(confFile, conf + settings);
      fs.chmodSync(top2, 0o755);
      // %S/mzq-web and %t/mzq-web: the scratch folders themselves.
      const at = (v) => v.replaceAll('%S/mzq-web', state).replaceAll('%t/mzq-web', runtime).replaceAll('%S', top2);
      const execStart = at(unit.get('ExecStart').at(-1))
        .split(' ')
        .map((w) => (w === path.join(prefix, 'etc', 'mzq', 'web.conf') ? confFile : w));
      // The leak check of a sanitized game's end traces it (ptrace), which
      // the filter rightly kills: a packaged game has no such check.
      const env = {
        PATH: process.env.PATH,
        LANG: 'C.UTF-8',
        ASAN_OPTIONS: 'detect_leaks=0',
        ...(node ? { MZQ_NODE: node } : {}),
      };
      for (const e of unit.get('Environment') ?? []) {
        const [k, ...v] = at(e).split('=');
        env[k] = v.join('=');
      }
      const callsFile = path.join(top2, 'calls');
      const filter = sandboxArgs(wanted, callsFile, fs.writeFileSync);
      const argv = [sandbox, ...filter, '--', ...execStart, '--port', '0'];
      const wrapped = root
        ? ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--no-new-privs', ...argv]
        : argv;
      const child = spawn(wrapped[0], wrapped.slice(1), {
        cwd: at(unit.get('WorkingDirectory').at(-1)),
        env,
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => {
        out += d;
      });
      child.stderr.on('data', (d) => {
        err += d;
      });
      const exited = new Promise((r) => child.once('exit', (code, signal) => r(code ?? signal)));
      const ended = () => child.exitCode !== null || child.signalCode !== null;
      // The address the log gives for `event`, in either format.
      const logged = (event) => {
        const text = {
          listening: /serving on (http:\S+)/,
          metrics: /metrics on (http:\S+)/,
        }[event];
        for (const line of out.split('\n')) {
          let json = null;
          try {
            json = line.startsWith('{') ? JSON.parse(line) : null;
          } catch {
            // a line still being written
          }
          const url = json ? json.event === event && json.url : text.exec(line)?.[1];
          if (url) return url;
        }
        return null;
      };
      try {
        const url = new URL(
          await until(
            `${what}: the server to listen`,
            () =>
              logged('listening') ??
              (ended() && assert.fail(`${what}: ended (${child.exitCode ?? child.signalCode}): ${err}`)),
            60000,
          ),
        );
        const origin = `http://127.0.0.1:${url.port}`;
        const server = { wsUrl: `ws://127.0.0.1:${url.port}/ws`, origin };
        const p = new Player(server);
        const { id } = await p.message('recording', 30000);
        await p.login(30000);
        // The recording grows on the state folder's disk, none in memory.
        const files = (dir) => fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f));
        assert.ok(
          files(state).some((f) => f.endsWith(`${id}.live`) && fs.statSync(f).size > 0),
          `${what}: the running recording in the state folder: ${files(state)}`,
        );
        assert.deepEqual(
          files(runtime).filter((f) => /\.(rec|live)$/.test(f)),
          [],
        );
        p.send('0');
        await p.sees('修改已生效', 30000);
        p.send('\x1b[99;5u'); // Ctrl+C, as the page sends it to the game once it asks for key events
        assert.equal((await p.message('end', 30000)).status, 130);
        for (const [ext, kind] of [
          ['rec', /^text\/plain/],
          ['cast', /^application\/x-asciicast/],
        ]) {
          const r = await fetch(`${origin}/recording/${id}.${ext}`, {
            headers: { Origin: origin },
          });
          assert.equal(r.status, 200, `${what}: the .${ext}: ${await r.clone().text()} ${err}`);
          assert.match(r.headers.get('content-type'), kind);
          assert.ok((await r.arrayBuffer()).byteLength > 0);
        }
        if (settings.includes('host = ')) {
          // Every address of the machine, though netlink cannot list them.
          for (const [host, code] of [
            ...others.map((a) => [`${a}:${url.port}`, 200]),
            ['mzq.example.org', 200],
            [`evil.example:${url.port}`, 421],
          ]) {
            assert.equal(await status(`${origin}/`, { Host: host }), code, `${what}: Host ${host}`);
          }
        }
        if (settings.includes('metrics')) {
          const metrics = await until(`${what}: the metrics`, () => logged('metrics'));
          const r = await fetch(metrics);
          assert.equal(r.status, 200);
          assert.match(await r.text(), /^mzq_game_starts_total 1$/m);
        }
        // The recording kept, the drain waits its time for the page to fetch
        // it; a second SIGTERM ends it at once.
        child.kill('SIGTERM');
        await until(`${what}: the drain`, () => /event=drain |"event":"drain"/.test(out));
        child.kill('SIGTERM');
        assert.equal(await exited, 0, `${what}: ${err}`);
        console.log(`${what}: played, recorded and cast under the unit's filters`);
      } finally {
        if (!ended()) child.kill('SIGKILL');
        fs.rmSync(runtime, { recursive: true, force: true });
      }
    }
  });
});
