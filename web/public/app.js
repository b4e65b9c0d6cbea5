// The page: a terminal on a WebSocket to one game, and the save code kept in
// this browser so it outlives the tab. Keys, the touch pad and the phone's
// keyboard are input.js's; the connection, and coming back to the game after
// a drop or a reload, link.js's; fullscreen and leaving the page are here.
import { fmt, lang, languageSwitch, N_, t, told, translatePage } from '/i18n.js';
import { Input, phoneKeyboard, touchPad } from '/input.js';
import { encode, CTRL, PRESS, RELEASE } from '/keys.js';
import { RecordingOffer } from '/recording.js';
import { Splits } from '/splits.js';
import { Link } from '/link.js';
import { CLOSE, MAX_INPUT, MSG, TERMINAL } from '/protocol.js';
import { FitAddon } from '/vendor/addon-fit.mjs';
import { Terminal } from '/vendor/xterm.mjs';
import { WatchSwitch } from '/watch.js';

const MIN_COLS = 60;
const MIN_ROWS = 30;

// The page's own words for the pad, the link and the end of a game, each
// once (shown through t()).
const SAY = {
  shaky: N_('连接不稳…'),
  endedCtrlC: N_('你按下了Ctrl+C,游戏结束'),
  endedHere: N_('你在页面上结束了游戏'),
  ended: N_('游戏已结束'),
  endGame: N_('结束游戏'),
  endGameAsk: N_('再按一次结束'),
  endGameTitle: N_('像 Ctrl+C 一样结束这一局(之后可下载录像)'),
  lettersShow: N_('字母 A–Z'),
  lettersHide: N_('收起字母'),
  lettersTitle: N_('显示或收起字母键'),
};
// The sizes the server gives a game: the page asks for no other, so the game
// and its too-small notice always tell the size the page tells.
const { cols: TERM_COLS, rows: TERM_ROWS } = TERMINAL;
// Under 10 px only where nothing larger fits, as on a phone held sideways.
const FONT_SIZES = [20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9];
const CODE_KEY = 'mzq.saveCode';
const SAVED_AT_KEY = 'mzq.savedAt';

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();

// Each edition's own CJK face first: a Simplified face draws 骨 and 戶 as
// the mainland writes them, not as Taiwan does. The other region's faces
// after, for a machine that has only those.
const CJK_MONO = {
  SC: '"Noto Sans Mono CJK SC", "Sarasa Mono SC", "Source Han Mono SC", "WenQuanYi Zen Hei Mono", "Microsoft YaHei Mono"',
  TC: '"Noto Sans Mono CJK TC", "Sarasa Mono TC", "Source Han Mono TC"',
};
// On a touch screen the rows are what limits the text (30 of them in a
// phone's height): the same font with lines one em high (style.css).
function fonts(tight) {
  const tc = lang === 'zh-TW';
  const cjk = tc ? `${CJK_MONO.TC}, ${CJK_MONO.SC}` : CJK_MONO.SC;
  const own = tight ? `"Mzq Tight Mono${tc ? ' TC' : ''}", ` : '';
  return `${own}${cjk}, "DejaVu Sans Mono", Menlo, Consolas, monospace`;
}

const term = new Terminal({
  vtExtensions: { kittyKeyboard: true },
  fontFamily: fonts(false),
  fontSize: 16,
  cursorBlink: false,
  scrollback: 0,
  allowProposedApi: false,
  theme: { background: '#000000', foreground: '#c0c0c0' },
});
const fit = new FitAddon();
term.loadAddon(fit);

// On a touch screen the terminal's focus would raise the phone's keyboard
// over the game: the pad and the field below are the input there.
const touch = () => document.body.classList.contains('touch');
function focusGame() {
  if (!touch()) term.focus();
}

let link = null;
let ended = false;
let played = false; // a key has gone to this game
let atLogin = false; // told by the server: the game asks for the save code
let endedHere = false; // 结束游戏 sent this game its Ctrl+C
// The server said it is restarting: once its game is over the page looks
// for a new one, on whichever server answers the address next.
let restarting = false;
let restartTries = 0;
const RESTART_RETRY_MS = 2000;
const RESTART_TRIES = 60;

function stored(name) {
  try {
    return localStorage.getItem(name);
  } catch {
    return null; // storage blocked: the code is still shown while the tab lives
  }
}

let sessionCode = stored(CODE_KEY);
let savedAt = Number(stored(SAVED_AT_KEY)) || null;

const two = (n) => String(n).padStart(2, '0');
function when(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

function showCode() {
  $('code').textContent = sessionCode ?? t('(还没有)');
  $('saved-at').textContent = sessionCode && savedAt ? fmt(t('保存于 %s'), when(savedAt)) : '';
  $('copy-code').disabled = !sessionCode;
  updateLoginButton();
}

// `at`: when the game saved it. A page told the code again (back after a
// drop or a reload) keeps the time it had.
function keepCode(code, at) {
  if (Number.isFinite(at) && at > 0) savedAt = at;
  else if (code !== sessionCode || !savedAt) savedAt = Date.now();
  sessionCode = code;
  try {
    localStorage.setItem(CODE_KEY, code);
    localStorage.setItem(SAVED_AT_KEY, String(savedAt));
  } catch {
    // shown below all the same
  }
  showCode();
}

// The button types the code only where the game asks for one.
function updateLoginButton() {
  $('type-code').disabled = !(sessionCode && !ended && link?.live && atLogin);
}

// The largest font that still gives the game its 60x30 cells.
function layout() {
  const family = fonts(touch());
  if (term.options.fontFamily !== family) term.options.fontFamily = family;
  let dims;
  for (const size of FONT_SIZES) {
    if (term.options.fontSize !== size) term.options.fontSize = size;
    dims = fit.proposeDimensions();
    if (dims && dims.cols >= MIN_COLS && dims.rows >= MIN_ROWS) break;
  }
  if (dims) {
    const cols = Math.min(Math.max(dims.cols, TERM_COLS[0]), TERM_COLS[1]);
    const rows = Math.min(Math.max(dims.rows, TERM_ROWS[0]), TERM_ROWS[1]);
    if (cols !== term.cols || rows !== term.rows) term.resize(cols, rows);
  }
  const small = term.cols < MIN_COLS || term.rows < MIN_ROWS;
  document.body.classList.toggle('turn', small && touch() && innerHeight > innerWidth);
  $('too-small').hidden = !small;
  $('too-small').textContent = small
    ? fmt(
        t('窗口太小:游戏需要至少 %d×%d 个字符格,现在只有 %d×%d,请放大窗口。'),
        MIN_COLS,
        MIN_ROWS,
        term.cols,
        term.rows,
      )
    : '';
}

// Nothing goes to a game that has ended (a key's release included).
function send(bytes) {
  if (!ended) link?.input(bytes);
}

// Bytes for the game, in messages the server takes.
function sendText(text) {
  const bytes = encoder.encode(text);
  for (let i = 0; i < bytes.length; i += MAX_INPUT) send(bytes.subarray(i, i + MAX_INPUT));
}

const recording = new RecordingOffer($('recording'), notice);
const splits = new Splits($('splits'), (msg) => link?.control(msg), focusGame);
const watch = new WatchSwitch((msg) => link?.control(msg));
$('pad-toggle').after(watch.box);
watch.input.addEventListener('change', () => focusGame());
const input = new Input(
  term,
  sendText,
  () => {
    played = true;
    if (!ended) recording.withdraw(); // the next game is being played
  },
  () => !ended && link?.state === 'live',
);

// xterm.js sends its own keys (arrows, Escape, modifiers, focus) as escape
// sequences; text without one came from an input method, a phone or a
// paste, and goes as the game's keys.
term.onData((data) => {
  if (encoder.encode(data).length > MAX_INPUT) return; // a huge paste is no move in this game
  if (data.includes('\x1b')) input.write(data);
  else input.type(data);
});
term.onResize(({ cols, rows }) => link?.control({ type: MSG.resize, cols, rows }));

function setStatus(text) {
  $('status').textContent = text;
}

function showOverlay(text, button) {
  $('overlay-text').textContent = text;
  $('restart').textContent = button;
  $('restart').hidden = !button;
  $('overlay').hidden = false;
  if (button) $('restart').focus();
}

// What the overlay says of the code: only what is true of it.
function codeNote() {
  return sessionCode
    ? fmt(t('存档码 %s 已保存在本页下方,可在下一局登录时使用。'), sessionCode)
    : t('这个浏览器里还没有保存的存档码。');
}

// The game's download page, in a new tab of the player's browser; a link
// in its place where pop-ups are blocked.
function openPage(url) {
  if (!/^https?:\/\//i.test(url)) return;
  const tab = window.open(url, '_blank');
  if (tab) {
    tab.opener = null;
    return;
  }
  const anchor = $('open-link');
  anchor.href = url;
  anchor.textContent = t('打开官网');
  anchor.hidden = false;
}

// Offers the ended game's recording below; the overlay's words for it. A
// server that shuts down takes the recordings with it; a game taken by
// another page is that page's to offer.
function offerRecording(reason, cut = false) {
  if (reason === 'shutdown' || reason === 'taken') {
    recording.expect(null);
    return '';
  }
  if (!recording.gameEnded(cut)) return '';
  // A game that reached the recording's size cap played on unrecorded.
  return (
    t('\n这一局的录像可在下方「下载录像」处下载。') + (cut ? t('\n录像达到了大小上限,只录下了这一局的前面部分。') : '')
  );
}

function findNextServer(text) {
  ended = true;
  if (++restartTries > RESTART_TRIES) {
    restarting = false;
    return showOverlay(`${text}\n${t('没能连接到新的服务器,请稍后再试。')}`, t('重新开始'));
  }
  setStatus(t('服务器正在重新启动'));
  showOverlay(`${text}\n${t('正在连接新的服务器……')}`, '');
  setTimeout(connect, RESTART_RETRY_MS);
}

// How the game ended, in words: the exit status is the server log's.
function endedWhy(msg) {
  if (msg.reason === 'idle') return t('长时间没有操作,游戏已结束。');
  if (msg.reason === 'shutdown') return t('服务器正在关闭,游戏已结束。');
  if (msg.status === 130 || msg.signal === 'SIGINT') return t(endedHere ? SAY.endedHere : SAY.endedCtrlC);
  return t(SAY.ended);
}

// The game's messages other than the link's own (link.js), by type; any
// other type is not this page's to know.
const CONTROL = {
  __proto__: null,
  [MSG.watchers]: (msg) => watch.told(msg),
  [MSG.restarting](msg) {
    restarting = true;
    notice(fmt(t('服务器即将重新启动:这一局最多还能继续 %d 秒。'), Number(msg.drain) || 0));
  },
  [MSG.recording](msg) {
    recording.expect(msg.id, link?.token);
  },
  [MSG.code](msg) {
    if (typeof msg.code === 'string') keepCode(msg.code, Number(msg.at));
  },
  [MSG.login](msg) {
    atLogin = msg.at === true;
    updateLoginButton();
  },
  [MSG.open](msg) {
    if (typeof msg.url === 'string') openPage(msg.url);
  },
  [MSG.end](msg) {
    atLogin = false;
    if (msg.reason === 'shutdown' && restarting) {
      updateLoginButton();
      notice('');
      return findNextServer(`${t('服务器正在重新启动,这一局已结束。')}\n${codeNote()}`);
    }
    ended = true;
    updateLoginButton();
    setStatus(t(SAY.ended));
    showOverlay(`${endedWhy(msg)}\n${codeNote()}${offerRecording(msg.reason, msg.cut === true)}`, t('重新开始'));
  },
  [MSG.refused](msg) {
    if (msg.restarting || restarting) {
      restarting = true;
      return findNextServer(t('服务器正在重新启动。'));
    }
    ended = true;
    setStatus(t('未连接'));
    showOverlay(told(msg, t('服务器拒绝了连接。')), t('重试'));
  },
};
const onControl = (msg) => (msg.type in CONTROL ? CONTROL[msg.type](msg) : splits.take(msg));

// What the page says of its link to the game.
function linkState(state, why) {
  updateLoginButton();
  watch.linkState(state);
  if (state === 'connecting') {
    setStatus(t('正在连接……'));
  } else if (state === 'shaky') {
    setStatus(t(SAY.shaky));
  } else if (state === 'live') {
    restarting = false; // a server that is restarting says so again
    restartTries = 0;
    setStatus(t('已连接'));
    splits.tellName(); // each link hears it: a game taken back too
    watch.tell();
    $('overlay').hidden = true;
    focusGame();
  } else if (state === 'lost') {
    setStatus(t('连接中断'));
    showOverlay(t('连接中断,正在重新连接…'), '');
  } else if (state === 'ended' && restarting && why?.opened === false) {
    findNextServer(t('服务器正在重新启动。')); // the old one is gone, the next not yet there
  } else if (state === 'ended' && !ended) {
    // A game's end and a refusal have said what they are (onControl).
    if (why === 'end' || why === 'refused') return;
    ended = true;
    updateLoginButton();
    setStatus(t('连接已断开'));
    const said =
      why === 'taken'
        ? t('这一局游戏已在另一个页面中继续。')
        : why === 'gone'
          ? t('没能在时限内重新连接。\n这一局游戏已结束。')
          : `${closedWhy(why?.code, why?.opened)}\n${t('这一局游戏已结束。')}`;
    showOverlay(`${said}${offerRecording(why === 'taken' ? 'taken' : undefined)}`, t('重新开始'));
  }
}

// The words of a link to a game being played: the status is as wide as the
// longest of them in the page's language (in em, for either layout), so a
// change of state never moves the controls onto another row.
const LINK_STATES = [N_('正在连接……'), SAY.shaky, N_('已连接'), N_('连接中断')];
function sizeStatus() {
  const status = $('status');
  const style = getComputedStyle(status);
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = `${style.fontSize} ${style.fontFamily}`;
  const widest = Math.max(...LINK_STATES.map((s) => ctx.measureText(t(s)).width));
  status.style.setProperty('--longest', `${Math.ceil((widest / parseFloat(style.fontSize)) * 100) / 100}em`);
}

// fresh: a new game even where this tab has one (a new language).
function connect(fresh = false) {
  // The pad's own words, in the language the game starts in.
  showLetters(document.body.classList.contains('letters'));
  disarmEnd();
  ended = false;
  played = false;
  atLogin = false;
  endedHere = false;
  recording.expect(null);
  splits.reset();
  $('overlay').hidden = true;
  term.reset();
  layout();
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  link ??= new Link({
    url: ({ token, resume }) =>
      `${scheme}://${location.host}/ws?cols=${term.cols}&rows=${term.rows}&token=${token}&lang=${lang}${resume ? '&resume=1' : ''}`,
    // The screen of a game taken back is drawn at its size; then the page's own.
    bytes: (data, isScreen) => term.write(data, isScreen ? layout : undefined),
    resumed: ({ cols, rows }) => term.resize(cols, rows),
    control: onControl,
    state: linkState,
    releaseKeys: () => {
      input.releaseAll();
      input.flush();
    },
  });
  if (fresh) link.startNew();
  else link.start();
}

function closedWhy(code, opened) {
  if (!opened) return t('无法连接到服务器,请稍后再试。');
  if (code === CLOSE.tooBig) return t('输入过长,连接已断开。');
  if (code === CLOSE.tooFast) return t('输入过快,连接已断开。');
  return t('与服务器的连接已断开。');
}

$('restart').addEventListener('click', () => connect());
$('type-code').addEventListener('click', () => {
  if (sessionCode) input.type(`${sessionCode}\r`);
  focusGame();
});

function notice(text) {
  $('notice').textContent = text;
}

// The save code to the clipboard; where the page may not write it (an
// address without TLS), it is selected for the player to copy.
$('copy-code').addEventListener('click', async () => {
  if (!sessionCode) return;
  try {
    await navigator.clipboard.writeText(sessionCode);
    notice(t('存档码已复制。'));
  } catch {
    const range = document.createRange();
    range.selectNodeContents($('code'));
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    notice(t('存档码已选中:请按 Ctrl+C 复制(手机上长按它)。'));
  }
});

// Fullscreen, with the keyboard locked where the browser can: Chrome then
// hands Ctrl+W, Ctrl+N and Ctrl+T to the page. Escape is left out of the
// lock, so it still leaves fullscreen.
const LOCKED = [
  ...Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`),
  ...Array.from({ length: 10 }, (_, i) => `Digit${i}`),
  'Enter',
  'Backspace',
];
$('fullscreen').addEventListener('click', async () => {
  try {
    if (document.fullscreenElement) await document.exitFullscreen();
    else await document.documentElement.requestFullscreen({ navigationUI: 'hide' });
  } catch {
    notice(t('浏览器不允许全屏:请用 Alt+W 等代替 Ctrl+W。'));
  }
  focusGame();
});
document.addEventListener('fullscreenchange', async () => {
  const full = !!document.fullscreenElement;
  $('fullscreen').textContent = full ? t('退出全屏') : t('全屏');
  document.body.dataset.keyboardLock = 'off';
  if (!full) {
    navigator.keyboard?.unlock?.();
    notice('');
    return;
  }
  try {
    if (!navigator.keyboard?.lock) throw new Error('no keyboard lock');
    await navigator.keyboard.lock(LOCKED);
    document.body.dataset.keyboardLock = 'on';
    notice(t('全屏:Ctrl+W、Ctrl+N、Ctrl+T 直接交给游戏;按 Esc 退出全屏。'));
  } catch {
    notice(t('全屏:这个浏览器不能锁定键盘,Ctrl+W 等请用 Alt+W 等代替。'));
  }
});

// Closing the page ends the game once its grace time is over: ask first
// while one is being played.
const inProgress = () => played && !ended && (link?.state === 'live' || link?.state === 'lost');
window.addEventListener('beforeunload', (ev) => {
  if (!inProgress()) return;
  ev.preventDefault();
  ev.returnValue = ''; // older browsers ask only when this is set
});
// A reload comes back to the game: no key may stay down in it meanwhile.
window.addEventListener('pagehide', () => {
  input.releaseAll();
  input.flush();
});

touchPad($('pad'), input);
phoneKeyboard($('phone-form'), $('phone-input'), input);

// The letters take the place of the moves and fire keys, one tap away.
const lettersToggle = $('letters-toggle');
function showLetters(on) {
  document.body.classList.toggle('letters', on);
  lettersToggle.textContent = on ? t(SAY.lettersHide) : t(SAY.lettersShow);
  lettersToggle.setAttribute('aria-pressed', String(on));
}
lettersToggle.title = t(SAY.lettersTitle);
lettersToggle.addEventListener('click', () => showLetters(!document.body.classList.contains('letters')));
showLetters(false);

// Ctrl+C for a player with no keyboard, asked once: a first tap arms it
// for a few seconds, a second ends the game (and its recording is offered).
const endButton = $('end-game');
let endArmed = null;
function disarmEnd() {
  clearTimeout(endArmed);
  endArmed = null;
  endButton.textContent = t(SAY.endGame);
  endButton.classList.remove('armed');
}
endButton.title = t(SAY.endGameTitle);
endButton.addEventListener('click', () => {
  if (ended || !link?.live) return;
  if (!endArmed) {
    endButton.textContent = t(SAY.endGameAsk);
    endButton.classList.add('armed');
    endArmed = setTimeout(disarmEnd, 4000);
    return;
  }
  disarmEnd();
  endedHere = true;
  const ctrlC = { cp: 99, mods: CTRL };
  input.write(encode(ctrlC, PRESS, input.flags()) + encode(ctrlC, RELEASE, input.flags()));
});
disarmEnd();
$('pad-toggle').addEventListener('click', () => {
  document.body.classList.toggle('touch');
  layout();
  focusGame();
});
if (matchMedia('(pointer: coarse)').matches) document.body.classList.add('touch');

// The window, or the controls line wrapping, changes the terminal's room.
let resizeTimer;
new ResizeObserver(() => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(layout, 50);
}).observe($('terminal'));

term.open($('terminal'));
translatePage();
// The cells are measured with the CJK font in place, not a fallback.
const fontReady = () => document.fonts.load(`16px ${fonts(touch())}`, '我').catch(() => {});
$('status').parentElement.append(
  languageSwitch(async () => {
    showCode(); // the code's words in the new language
    splits.draw();
    await fontReady(); // another edition, another face
    sizeStatus();
    connect(true);
  }),
);
showCode();
fontReady().finally(() => {
  sizeStatus();
  connect();
  focusGame();
});
