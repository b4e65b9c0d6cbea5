// mzq-ssh: the login shell and forced command of the `mzq` account, which
// the game's own sshd runs for each player. It runs nothing itself: it asks
// the running web server for a game on its door (--door, door.mjs) and
// relays it between the player's terminal and the server, both ways.
//
// sshd runs it as `mzq-ssh -c COMMAND` with what the player asked for in
// SSH_ORIGINAL_COMMAND: read as `resume CODE` or nothing, never run.
import fs from 'node:fs';
import net from 'node:net';
import { WebSocket } from 'ws';

import { CLOSE, MAX_INPUT, MSG, langOf } from './public/protocol.js';
import { loadOptions } from './lib/config.mjs';
import { CODE, plainCode } from './lib/door.mjs';
import { SSH_WORDS } from './lib/ssh-words.mjs';

// A refusal, a server that does not answer: said within this, never a hang.
const ANSWER_MS = 2000;

// The player's language as the game takes its own (console/tr.cpp): the
// first of LC_ALL, LC_MESSAGES, LANG that is set (sshd passes no LANGUAGE);
// else the first row's.
export function playerLang(env) {
  const locale = env.LC_ALL || env.LC_MESSAGES || env.LANG || '';
  return langOf(locale.replace(/_/g, '-')) ?? 'zh-CN';
}

function textsOf(lang) {
  try {
    const all = JSON.parse(fs.readFileSync(new URL('./public/texts.json', import.meta.url), 'utf8'));
    return all[lang] ?? {};
  } catch {
    return {};
  }
}

const fill = (pattern, args) => {
  let i = 0;
  return pattern.replace(/%[sd%]/g, (m) => (m === '%%' ? '%' : String(args[i++] ?? '')));
};

// What the player asked for: a new game, `resume CODE`, or something else
// (refused). Only these words, split on blanks; nothing of it is run.
export function askedFor(command) {
  if (command === undefined || command.trim() === '') return { game: true };
  const words = command.trim().split(/\s+/);
  if (words.length === 2 && words[0] === 'resume' && CODE.test(words[1])) return { resume: plainCode(words[1]) };
  return { refused: true };
}

// The modes a game leaves the terminal in, undone, for a game that did not
// end on its own (the server gone, the game killed): kitty's keyboard flags
// popped, focus reports, mouse and pasting off, the cursor shown, the main
// screen back.
const GIVE_BACK =
  '\x1b[?1004l\x1b[<u\x1b[?1000l\x1b[?1002l\x1b[?1006l\x1b[?2004l\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l';

export async function main({ config, env = process.env }) {
  const lang = playerLang(env);
  const texts = textsOf(lang);
  const say = (id, ...args) => fill(texts[id] ?? id, args);
  const told = (said) => (typeof said?.text === 'string' ? say(said.text, ...(said.args ?? [])) : say(SSH_WORDS.down));
  const out = process.stdout;
  const finish = (code, text) => {
    if (text) process.stderr.write(`${text}\r\n`);
    process.exit(code);
  };

  // Only sshd starts a game: `login` and `su` to this account get this.
  const parent = (() => {
    try {
      return fs.readFileSync(`/proc/${process.ppid}/comm`, 'utf8').trim();
    } catch {
      return '';
    }
  })();
  const connection = (env.SSH_CONNECTION ?? '').split(' ');
  if (!['sshd', 'sshd-session'].includes(parent) || connection.length !== 4 || !net.isIP(connection[0])) {
    return finish(1, say(SSH_WORDS.notSsh));
  }
  const [addr, , serverAddr, serverPort] = connection;

  let options;
  try {
    options = loadOptions(['--config', config]);
  } catch {
    return finish(1, say(SSH_WORDS.down));
  }
  const host = options.publicUrl
    ? new URL(options.publicUrl).hostname
    : serverAddr.includes(':')
      ? `[${serverAddr}]`
      : serverAddr;
  const resumeCommand = (code) => `ssh -t -p ${serverPort} mzq@${host} resume ${code}`;

  // ssh gives no tty where a command is given: the player is told of -t first.
  if (!process.stdin.isTTY || !out.isTTY) return finish(1, say(SSH_WORDS.noTty));
  const asked = askedFor(env.SSH_ORIGINAL_COMMAND);
  if (asked.refused) return finish(1, say(SSH_WORDS.command, resumeCommand('CODE')));
  if (!options.door) return finish(1, say(SSH_WORDS.down));

  const size = () => ({ cols: out.columns || 80, rows: out.rows || 24 });
  const query = new URLSearchParams({ addr });
  if (asked.resume) query.set('resume', asked.resume);
  else {
    const { cols, rows } = size();
    query.set('cols', String(cols));
    query.set('rows', String(rows));
    query.set('lang', lang);
  }
  const ws = new WebSocket(`ws://door/door?${query}`, {
    createConnection: () => net.connect(options.door),
    handshakeTimeout: ANSWER_MS,
    perMessageDeflate: false,
  });

  let live = false; // the terminal is the game's
  let ended = false; // the game ended on its own and gave the terminal back
  let code = asked.resume ?? null;
  let recording = null;
  let saved = null; // the game's last save code
  let keyboard = null; // the kitty keyboard flags a game taken back had pushed
  let restarting = false;
  // A server that takes the connection but never answers (stopped, or
  // stuck) is as good as down. Once it has answered, a game that is slow to
  // start is waited for: the server itself tells when one cannot.
  const answered = setTimeout(() => {
    ws.terminate();
    finish(1, say(SSH_WORDS.down));
  }, ANSWER_MS);
  ws.once('open', () => clearTimeout(answered));

  // Every way out gives the terminal back as it was, then says why.
  let leaving = false;
  const leave = (status, lines) => {
    if (leaving) return;
    leaving = true;
    clearTimeout(answered);
    if (live) {
      if (!ended) out.write(GIVE_BACK);
      // The title: blank, then the player's own back where the terminal
      // keeps a stack of them.
      out.write('\x1b]2;\x07\x1b[23;0t');
      try {
        process.stdin.setRawMode(false);
      } catch {
        // the terminal is gone with the connection
      }
    }
    live = false;
    const text = lines.filter(Boolean).join('\r\n');
    out.write(text ? `${text}\r\n` : '', () => process.exit(status));
    // A terminal that is gone takes no more.
    setTimeout(() => process.exit(status), 1000).unref();
  };
  const savedLine = () => (saved ? say(SSH_WORDS.saved, saved) : '');
  const codeLine = () => (code ? say(SSH_WORDS.code, resumeCommand(code), options.graceMs / 1000) : '');

  const start = () => {
    live = true;
    clearTimeout(answered);
    process.stdin.setRawMode(true);
    process.stdin.on('end', () => {
      ws.terminate();
      leave(1, []);
    });
    process.stdin.on('data', (data) => {
      for (let at = 0; at < data.length; at += MAX_INPUT) {
        if (ws.readyState === WebSocket.OPEN) ws.send(data.subarray(at, at + MAX_INPUT), { binary: true });
      }
    });
    process.on('SIGWINCH', () => {
      if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify({ type: MSG.resize, ...size() }));
    });
    if (code) out.write(`\x1b[22;0t\x1b]2;${title()}\x07${codeLine()}\r\n`);
    for (const data of held.splice(0)) out.write(data);
  };
  const held = []; // the game's bytes before the terminal is its
  let watchers = 0;
  const title = () =>
    [say(SSH_WORDS.title, code), watchers > 0 && say(SSH_WORDS.watchers, watchers)].filter(Boolean).join(' · ');

  // A new game's first question, asked once the server has taken it (a
  // refusal comes first, as fast as ever): may others watch? One key, y
  // for yes; the game's first bytes wait meanwhile. A game taken back keeps what
  // was chosen.
  const askWatch = () =>
    new Promise((resolve) => {
      clearTimeout(answered);
      process.stdin.setRawMode(true);
      out.write(`${say(SSH_WORDS.watch)} `);
      process.stdin.once('data', (data) => {
        if (data[0] === 0x03) {
          // Ctrl+C: the game goes, as it would have once started.
          ws.terminate();
          process.stdin.setRawMode(false);
          out.write('\r\n', () => process.exit(1));
          return;
        }
        const yes = data[0] === 0x79 || data[0] === 0x59; // y or Y
        out.write(`${yes ? 'y' : 'n'}\r\n`);
        if (yes) ws.send(JSON.stringify({ type: MSG.watch, on: true }));
        resolve();
      });
    });

  const CONTROL = {
    __proto__: null,
    door(msg) {
      if (typeof msg.code === 'string' && CODE.test(msg.code)) code = msg.code;
      if (Number.isInteger(msg.keyboard) && msg.keyboard >= 0 && msg.keyboard < 256) keyboard = msg.keyboard;
    },
    [MSG.session]() {
      askWatch().then(start);
    },
    [MSG.watchers](msg) {
      if (!Number.isInteger(msg.n) || msg.n < 0 || msg.n === watchers) return;
      watchers = msg.n;
      if (live && code) out.write(`\x1b]2;${title()}\x07`);
    },
    [MSG.resumed]() {
      start();
      // The game's screen is the alternate one, and its keyboard there as the
      // game set it on the terminal before (focus reports with it, as the
      // game asks for them together).
      out.write(keyboard === null ? '\x1b[?1049h' : `\x1b[?1049h\x1b[>${keyboard}u\x1b[?1004h`);
      // Its screen comes next, at the size it was: this one's from here.
      ws.send(JSON.stringify({ type: MSG.resize, ...size() }));
    },
    [MSG.code](msg) {
      if (typeof msg.code === 'string') saved = msg.code;
    },
    [MSG.recording](msg) {
      if (typeof msg.id === 'string' && /^[0-9a-f]{32}$/.test(msg.id)) recording = msg.id;
    },
    [MSG.restarting](msg) {
      restarting = true;
      // On the bottom row, over the game's, until it draws there again.
      const text = say('服务器即将重新启动:这一局最多还能继续 %d 秒。', Number(msg.drain) || 0);
      out.write(`\x1b7\x1b[${size().rows};1H\x1b[0;7m\x1b[2K${text}\x1b[0m\x1b8`);
    },
    [MSG.end](msg) {
      ended = true;
      let why = '';
      if (msg.reason === 'idle') why = say('长时间没有操作,游戏已结束。');
      else if (msg.reason === 'shutdown')
        why = say(restarting ? '服务器正在重新启动,这一局已结束。' : '服务器正在关闭,游戏已结束。');
      const minutes = Math.max(1, Math.round(options.recordingTtlMs / 60000));
      const base = options.publicUrl;
      const links =
        recording && base && msg.reason !== 'shutdown'
          ? [
              say(SSH_WORDS.recording, minutes, `${base}/recording/${recording}.rec`),
              say(SSH_WORDS.cast, `${base}/recording/${recording}.cast`),
            ]
          : [];
      leave(0, [why, savedLine(), ...links]);
    },
    [MSG.taken]() {
      leave(1, [say(SSH_WORDS.taken)]);
    },
    [MSG.gone]() {
      leave(1, [say(SSH_WORDS.gone)]);
    },
    [MSG.refused](msg) {
      leave(1, [told(msg)]);
    },
  };

  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      if (!live) return held.push(data);
      // A slow terminal holds the game back, as a slow page does.
      if (!out.write(data)) {
        ws.pause();
        out.once('drain', () => ws.resume());
      }
      return;
    }
    let msg;
    try {
      msg = JSON.parse(data.toString('utf8'));
    } catch {
      return;
    }
    CONTROL[msg?.type]?.(msg);
  });
  ws.on('error', () => {});
  out.on('error', () => {
    ws.terminate();
    process.exit(1);
  });
  process.stdin.on('error', () => {
    ws.terminate();
    process.exit(1);
  });
  ws.on('close', (closeCode) => {
    if (closeCode === CLOSE.done && ended) return;
    leave(1, [say(live ? SSH_WORDS.lost : SSH_WORDS.down), live ? codeLine() : '', savedLine()]);
  });
  // The connection dropped (sshd hangs up), or the player's own signal:
  // the game waits its grace time for a resume.
  for (const signal of ['SIGHUP', 'SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
      ws.terminate();
      leave(1, []);
    });
  }
}
