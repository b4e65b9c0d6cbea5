// The browser server installed as a host installs it: `cmake --install
// --component web` into a scratch prefix, its systemd unit checked by
// systemd-analyze, and its launcher started as an unprivileged user on the
// read-only tree (as DynamicUser runs it), played in Chromium.
//   MZQ_BUILD=build-dir node --test tests/install/web.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, login, sees, tap } from '../../web/test/browser.mjs';
import { until, webDir } from '../../web/test/helpers.mjs';

const BUILD = path.resolve(process.env.MZQ_BUILD ?? 'build');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...opts });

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
    const verify = spawnSync('systemd-analyze', ['verify', unit], { encoding: 'utf8' });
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
      const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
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
});
