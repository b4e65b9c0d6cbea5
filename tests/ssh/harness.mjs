// The ssh door as a host runs it, for the tests and the bench: the web
// component installed into a scratch prefix; Debian's sshd on a loopback
// port with the installed sshd_config (only ListenAddress, HostKey and
// PidFile given on its command line), in a private mount namespace where
// the account mzq exists (own copies of passwd, group and shadow bound over
// the machine's, a tmpfs /run with /run/sshd); the web server in the group
// mzq, as its unit runs it; and the real ssh client in tmux.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { startServer, until } from '../../web/test/helpers.mjs';

export const SSHD = '/usr/sbin/sshd';
// The account's ids in the namespace (and the door socket's group outside it).
export const MZQ_ID = 64999;
// Another account with an empty password and a real shell: AllowUsers keeps it out.
export const OTHER = 'mzqother';
export const NOBODY = 65534;

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...opts });

// Why the door cannot be tried here, or null.
export function missing() {
  if (process.getuid?.() !== 0) return 'not root: the account and sshd need a mount namespace';
  if (!fs.existsSync(SSHD)) return `no ${SSHD} (openssh-server)`;
  for (const tool of ['ssh', 'tmux', 'unshare', 'setpriv', 'nsenter', 'ssh-keygen']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `no ${tool}`;
  }
  return null;
}

export const freePort = () =>
  new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// The install, the accounts, sshd and the web server; stop() ends them all.
export async function startDoor({ build, serverArgs = [], inFile = [] }) {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'mzq-ssh-test-'));
  fs.chmodSync(top, 0o755); // the account reaches the launcher and the door
  const prefix = path.join(top, 'usr');
  run('cmake', ['--install', build, '--prefix', prefix]);
  run('cmake', ['--install', build, '--prefix', prefix, '--component', 'web']);
  const launcher = path.join(prefix, 'bin', 'mzq-ssh');
  const conf = path.join(prefix, 'etc', 'mzq', 'web.conf');
  const sshdConfig = path.join(prefix, 'etc', 'mzq', 'sshd_config');
  const door = path.join(top, 'door', 'socket');
  fs.mkdirSync(path.dirname(door), { mode: 0o755 });
  // The installed config, its door here and a public address named.
  const installed = fs.readFileSync(conf, 'utf8');
  const confText = `${installed.replace(/^door = .*$/m, `door = ${door}`)}\npublic-url = https://mzq.example.org\n`;
  fs.writeFileSync(conf, confText);

  const etc = path.join(top, 'etc');
  fs.mkdirSync(etc);
  const add = (name, from, lines) =>
    fs.writeFileSync(path.join(etc, name), `${fs.readFileSync(from, 'utf8').trimEnd()}\n${lines.join('\n')}\n`);
  add('passwd', '/etc/passwd', [
    `mzq:x:${MZQ_ID}:${MZQ_ID}:mzq over SSH:/:${launcher}`,
    `${OTHER}:x:${MZQ_ID - 1}:${MZQ_ID - 1}::/:/bin/sh`,
  ]);
  add('group', '/etc/group', [`mzq:x:${MZQ_ID}:`, `${OTHER}:x:${MZQ_ID - 1}:`]);
  add('shadow', '/etc/shadow', [`mzq::19000:0:99999:7:::`, `${OTHER}::19000:0:99999:7:::`]);
  if (!/^sshd:/m.test(fs.readFileSync('/etc/passwd', 'utf8'))) {
    fs.appendFileSync(path.join(etc, 'passwd'), `sshd:x:${MZQ_ID - 2}:${NOBODY}::/run/sshd:/usr/sbin/nologin\n`);
  }
  const hostKey = path.join(top, 'hostkey');
  run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', hostKey]);
  const unit = fs.readFileSync(path.join(prefix, 'lib', 'systemd', 'system', 'mzq-sshd.service'), 'utf8');
  const caps = /^CapabilityBoundingSet=(.*)$/m
    .exec(unit)[1]
    .split(/\s+/)
    .map((c) => `+${c.replace(/^CAP_/, '').toLowerCase()}`)
    .join(',');
  const port = await freePort();
  const pidFile = path.join(top, 'sshd.pid');
  const script = [
    'set -e',
    ...['passwd', 'group', 'shadow'].map((f) => `mount --bind ${path.join(etc, f)} /etc/${f}`),
    'mount -t tmpfs tmpfs /run',
    'mkdir -m 755 /run/sshd',
    // With what the unit leaves it of root (its CapabilityBoundingSet= and NoNewPrivileges=).
    `exec setpriv --bounding-set=-all,${caps} --no-new-privs ${SSHD} -D -e -f ${sshdConfig}` +
      ` -o ListenAddress=127.0.0.1:${port} -o HostKey=${hostKey} -o PidFile=${pidFile}`,
  ].join('\n');
  const sshd = spawn('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const sshdLog = [];
  sshd.stderr.on('data', (d) => sshdLog.push(...d.toString().split('\n').filter(Boolean)));
  await until('sshd listening', () => sshdLog.some((l) => l.includes(`port ${port}`)) || sshd.exitCode !== null, 15000);
  if (sshd.exitCode !== null) throw new Error(`sshd did not start: ${sshdLog.join('\n')}`);

  // In the group mzq, as the unit's Group= runs it: the door is that group's.
  const server = await startServer(['--config', conf, ...serverArgs], {
    game: process.env.MZQ_WEB_GAME || path.join(build, 'mzq'),
    wrap: ['setpriv', `--regid=${MZQ_ID}`, '--clear-groups'],
    inFile: ['door', ...inFile],
  });
  await until('the door open', () => server.lines.some((l) => l.includes('games for mzq-ssh')));

  const door0 = {
    top,
    prefix,
    conf,
    confText,
    door,
    port,
    server,
    sshd,
    sshdLog,
    launcher,
    // A command in the namespace, where the account is (nsenter into sshd's).
    inside(cmd, args, opts = {}) {
      return spawnSync('nsenter', ['-t', String(sshd.pid), '-m', cmd, ...args], { encoding: 'utf8', ...opts });
    },
    // ssh's options, then the host, then `command` (words ssh sends as one text).
    sshArgs(extra = [], { user = 'mzq', lang, command = [] } = {}) {
      return [
        ...['-F', '/dev/null', '-p', String(port)],
        ...['-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR'],
        ...['-o', 'BatchMode=yes', '-o', 'SendEnv=LANG', '-o', 'SendEnv=LC_*', '-o', 'ConnectTimeout=20'],
        ...(lang ? ['-o', `SetEnv=LANG=${lang}`] : []),
        ...extra,
        `${user}@127.0.0.1`,
        ...command,
      ];
    },
    // ssh with no tty, to its end: {status, stdout, stderr}.
    ssh(extra = [], opts = {}) {
      const r = spawnSync('ssh', this.sshArgs(extra, opts), {
        encoding: 'utf8',
        timeout: opts.timeout ?? 60000,
        env: { ...process.env, LANG: opts.env?.LANG ?? 'C.UTF-8' },
        input: '',
      });
      return { status: r.status, stdout: r.stdout, stderr: r.stderr, out: r.stdout + r.stderr };
    },
    async stop() {
      await server.stop();
      sshd.kill('SIGTERM');
      await until('sshd gone', () => sshd.exitCode !== null || sshd.signalCode !== null);
      fs.rmSync(top, { recursive: true, force: true });
    },
  };
  return door0;
}

// The ssh client in a terminal of its own (tmux), at COLSxROWS; what it
// prints once it exits stays on the screen with its status.
let terms = 0;
export class Term {
  constructor(argv, { cols = 100, rows = 32, env = {} } = {}) {
    this.sock = `mzq-ssh-${process.pid}-${++terms}`;
    const quoted = argv.map((a) => `'${a.replace(/'/g, `'\\''`)}'`).join(' ');
    const envs = Object.entries({ LANG: 'C.UTF-8', ...env })
      .map(([k, v]) => `${k}='${v}'`)
      .join(' ');
    run('tmux', [
      ...['-L', this.sock, '-f', '/dev/null', 'new-session', '-d', '-x', String(cols), '-y', String(rows)],
      `env ${envs} ${quoted}; echo "[exit $?]"; sleep 3600`,
    ]);
    run('tmux', ['-L', this.sock, 'set-option', '-g', 'remain-on-exit', 'on']);
  }

  screen() {
    return run('tmux', ['-L', this.sock, 'capture-pane', '-p', '-J']);
  }

  title() {
    return run('tmux', ['-L', this.sock, 'display-message', '-p', '#{pane_title}']).trim();
  }

  // The terminal's modes a game changes: the alternate screen, the cursor shown.
  modes() {
    return run('tmux', [
      '-L',
      this.sock,
      'display-message',
      '-p',
      'alternate=#{alternate_on} cursor=#{cursor_flag}',
    ]).trim();
  }

  keys(...keys) {
    run('tmux', ['-L', this.sock, 'send-keys', ...keys]);
  }

  type(text) {
    run('tmux', ['-L', this.sock, 'send-keys', '-l', text]);
  }

  resize(cols, rows) {
    run('tmux', ['-L', this.sock, 'resize-window', '-x', String(cols), '-y', String(rows)]);
  }

  sees(text, timeoutMs = 20000) {
    const test = typeof text === 'string' ? (s) => s.includes(text) : (s) => text.test(s);
    let last = '';
    return until(`${text} on the screen`, () => test((last = this.screen())) && last, timeoutMs, 50).catch((e) => {
      e.message += `\n--- the screen ---\n${last}`;
      throw e;
    });
  }

  // The ssh client's status, once it has exited.
  async exited(timeoutMs = 20000) {
    const s = await this.sees(/\[exit \d+\]/, timeoutMs);
    return Number(/\[exit (\d+)\]/.exec(s)[1]);
  }

  // The ssh client killed, as a dropped connection ends it: the pane's
  // shell's child (env, which became ssh).
  kill() {
    const pane = run('tmux', ['-L', this.sock, 'display-message', '-p', '#{pane_pid}']).trim();
    const child = Number(fs.readFileSync(`/proc/${pane}/task/${pane}/children`, 'utf8').trim().split(/\s+/)[0]);
    process.kill(child, 'SIGKILL');
  }

  close() {
    spawnSync('tmux', ['-L', this.sock, 'kill-server']);
  }
}

// The launcher's first question, answered: y lets others watch.
export const WATCH_QUESTION = /让别人观看这一局吗|讓別人觀看這一局嗎|Let others watch this game/;
export async function answerWatch(term, key = 'n') {
  await term.sees(WATCH_QUESTION);
  term.type(key);
}

// The fresh game logged in to the hub over ssh, the first question
// answered with `watch` (n: no watching); its save code.
export async function login(term, watch = 'n') {
  await answerWatch(term, watch);
  const s = await term.sees(/(?:初始存档码:|A new game's code: )\S{5}/);
  const code = /(?:初始存档码:|A new game's code: )(\S{5})/.exec(s)[1];
  term.type(code);
  term.keys('Enter');
  await term.sees(/是否允许游戏访问您的网络|Let the game use your network/);
  term.type('0');
  term.keys('Enter');
  await term.sees(/冷知识|Fun fact/);
  return code;
}
