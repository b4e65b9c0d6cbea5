// A PostgreSQL of a test's or a bench's own (Debian's postgresql): made by
// initdb in a temporary folder, served on a free loopback port with its
// socket in that folder, and removed with it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import pg from 'pg';

const tmpDir = (tag) => fs.mkdtempSync(path.join(os.tmpdir(), `mzq-results-${tag}-`));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A PostgreSQL of the test's own: initdb refuses root, so as root it runs
// as the postgres user; its socket stays in its folder.
export async function startPostgres() {
  const versions = fs.existsSync('/usr/lib/postgresql') ? fs.readdirSync('/usr/lib/postgresql').sort() : [];
  const bin = versions.map((v) => `/usr/lib/postgresql/${v}/bin`).find((b) => fs.existsSync(`${b}/initdb`));
  if (!bin) throw new Error("no PostgreSQL here: install Debian's postgresql (./run-tests does)");
  const dir = tmpDir('pg');
  const root = process.getuid() === 0;
  if (root) {
    const uid = Number(execFileSync('id', ['-u', 'postgres']));
    const gid = Number(execFileSync('id', ['-g', 'postgres']));
    fs.chownSync(dir, uid, gid);
  }
  const run = (prog, args) =>
    execFileSync(
      root ? 'runuser' : `${bin}/${prog}`,
      root ? ['-u', 'postgres', '--', `${bin}/${prog}`, ...args] : args,
      {
        stdio: ['ignore', 'pipe', 'pipe'],
        timeout: 120000,
      },
    );
  run('initdb', ['-D', `${dir}/data`, '-A', 'trust', '-U', 'mzq', '--no-sync']);
  const port = await freePort();
  const ctl = (...args) => run('pg_ctl', ['-D', `${dir}/data`, '-w', '-t', '120', ...args]);
  const start = () => ctl('-o', `-k ${dir} -h 127.0.0.1 -p ${port} -F`, '-l', `${dir}/log`, 'start');
  start();
  const url = (db = 'postgres') => `postgres://mzq@127.0.0.1:${port}/${db}`;
  let n = 0;
  return {
    url,
    start,
    stop: () => ctl('-m', 'fast', 'stop'),
    async fresh() {
      const name = `t${++n}`;
      const c = new pg.Client(url());
      await c.connect();
      await c.query(`CREATE DATABASE ${name}`);
      await c.end();
      return url(name);
    },
    remove() {
      try {
        ctl('-m', 'immediate', 'stop');
      } catch {
        // already stopped
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
