// The lobby (/watch): the games whose players allow watching, with where
// each player is, as the server's /watch.json tells it, again every
// POLL_MS. And one game's screen (/watch/ID): the player's terminal at the
// player's size, scaled to the window, from the screen as it is, then
// every frame; nothing typed here goes anywhere.
import { LANGUAGES } from '/languages.js';
import { fmt, languageSwitch, N_, t, told, translatePage } from '/i18n.js';
import { MSG } from '/protocol.js';
import { RecordingOffer } from '/recording.js';
import { Terminal } from '/vendor/xterm.mjs';

const POLL_MS = 750;
const $ = (id) => document.getElementById(id);
const label = (code) => LANGUAGES.find((l) => l.code === code)?.label ?? code;

// Where the player is, in words, from what the game told the server.
const PLACES = {
  hub: N_('在主界面'),
  shop: N_('在商店'),
  achievements: N_('在看成就列表'),
  control: N_('在控制台'),
  command: N_('在指令控制台'),
  notice: N_('在看公告'),
  end: N_('游戏已结束'),
  login: N_('在登录'),
};
const LEVELS = { easy: N_('简单模式'), normal: N_('普通模式'), hard: N_('困难模式') };
function whereWords(where) {
  if (where?.at === 'level') {
    const level = Number(where.level) || '?';
    const mode = LEVELS[where.difficulty];
    const words = mode ? fmt(t(N_('第%s关(%s)')), level, t(mode)) : fmt(t(N_('第%s关')), level);
    return where.quiz ? fmt(t(N_('%s,答题中')), words) : words;
  }
  if (where?.at === 'chapter') return fmt(t(N_('在第%s章的菜单')), Number(where.chapter) || '?');
  return PLACES[where?.at] ? t(PLACES[where.at]) : '';
}

const two = (n) => String(n).padStart(2, '0');
const clock = (secs) => {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const h = Math.floor(s / 3600);
  return h ? `${h}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}` : `${Math.floor(s / 60)}:${two(s % 60)}`;
};

const setStatus = (text) => {
  $('status').textContent = text;
};

// The lobby's table, drawn again from each answer.
function lobby() {
  $('lobby').hidden = false;
  let games = [];
  const cell = (text) => {
    const td = document.createElement('td');
    td.textContent = text;
    return td;
  };
  const render = () => {
    const body = $('games').tBodies[0];
    body.replaceChildren(
      ...games.map((g) => {
        const tr = document.createElement('tr');
        tr.dataset.id = g.id;
        const a = document.createElement('a');
        a.href = `/watch/${encodeURIComponent(g.id)}`;
        a.textContent = t(N_('观看'));
        const go = document.createElement('td');
        go.append(a);
        tr.append(
          cell(label(g.lang)),
          cell(whereWords(g.where)),
          cell(clock(g.played)),
          cell(clock(g.idle)),
          cell(String(g.watchers)),
          go,
        );
        return tr;
      }),
    );
    $('games').hidden = games.length === 0;
    $('none').hidden = games.length > 0;
  };
  const poll = async () => {
    try {
      const res = await fetch('/watch.json', { cache: 'no-store' });
      if (!res.ok) throw new Error(String(res.status));
      const got = await res.json();
      games = Array.isArray(got) ? got : [];
      setStatus('');
      render();
    } catch {
      setStatus(t(N_('连不上服务器,正在重试……')));
    }
    setTimeout(poll, POLL_MS);
  };
  poll();
  return render;
}

// Each edition's own CJK face first, as the player's page has them.
const fonts = (code) =>
  `${code === 'zh-TW' ? '"Noto Sans Mono CJK TC", ' : ''}"Noto Sans Mono CJK SC", "Sarasa Mono SC", ` +
  '"Source Han Mono SC", "WenQuanYi Zen Hei Mono", "DejaVu Sans Mono", Menlo, Consolas, monospace';

// How the game ended, in words.
function endedWhy(msg) {
  if (msg.reason === 'idle') return t('长时间没有操作,游戏已结束。');
  if (msg.reason === 'shutdown') return t('服务器正在关闭,游戏已结束。');
  return t('这一局游戏已结束。');
}

function spectate(id) {
  $('watch').hidden = false;
  const term = new Terminal({
    fontFamily: fonts('zh-CN'),
    fontSize: 16,
    cursorBlink: false,
    disableStdin: true,
    scrollback: 0,
    theme: { background: '#000000', foreground: '#c0c0c0' },
  });
  term.open($('terminal'));
  // The player's cells at one size, the whole scaled to the room.
  const fit = () => {
    const screen = $('terminal').querySelector('.xterm-screen');
    if (!screen?.offsetWidth) return;
    const room = $('frame');
    const s = Math.min(room.clientWidth / screen.offsetWidth, room.clientHeight / screen.offsetHeight);
    $('terminal').style.transform = `scale(${Math.max(0.1, s)})`;
  };
  new ResizeObserver(fit).observe($('frame'));
  const sized = (cols, rows) => {
    term.resize(Number(cols) || term.cols, Number(rows) || term.rows);
    fit();
  };
  const notice = (text) => {
    $('notice').textContent = text;
  };
  const recording = new RecordingOffer($('recording'), notice);
  $('again').href = location.pathname;
  let said = false;
  const say = (text, again = true) => {
    said = true;
    $('overlay-text').textContent = text;
    $('again').hidden = !again;
    $('overlay').hidden = false;
  };
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const ws = new WebSocket(`${scheme}://${location.host}/watch/${encodeURIComponent(id)}`);
  ws.binaryType = 'arraybuffer';
  const CONTROL = {
    __proto__: null,
    [MSG.watching](msg) {
      term.options.fontFamily = fonts(msg.lang);
      sized(msg.cols, msg.rows);
      setStatus(fmt(t(N_('正在观看(%s)')), label(msg.lang)));
    },
    // In the bytes' order: the frames before it were drawn at the old size.
    [MSG.resized](msg) {
      term.write('', () => sized(msg.cols, msg.rows));
    },
    [MSG.end](msg) {
      setStatus(t('游戏已结束'));
      let text = endedWhy(msg);
      recording.expect(msg.recording ?? null);
      if (recording.gameEnded(msg.cut === true)) text += t('\n这一局的录像可在下方「下载录像」处下载。');
      term.write('', () => say(text, false));
    },
    [MSG.unwatched]() {
      term.reset();
      setStatus('');
      say(t(N_('玩家关闭了观看。')));
    },
    [MSG.refused](msg) {
      setStatus('');
      say(told(msg, t('服务器拒绝了连接。')));
    },
  };
  ws.onmessage = (e) => {
    if (typeof e.data !== 'string') return term.write(new Uint8Array(e.data));
    let msg;
    try {
      msg = JSON.parse(e.data);
    } catch {
      return;
    }
    CONTROL[msg.type]?.(msg);
  };
  ws.onclose = () => {
    if (said) return;
    setStatus('');
    say(t('与服务器的连接已断开。'));
  };
}

translatePage();
// The id after /watch/, if any (xgettext reads no regular expression here).
const id = location.pathname.startsWith('/watch/') ? location.pathname.slice('/watch/'.length) : '';
const redraw = id ? () => {} : lobby();
if (id) spectate(decodeURIComponent(id));
$('bar').append(languageSwitch(() => redraw()));
