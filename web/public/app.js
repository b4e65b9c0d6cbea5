// The page: a terminal on a WebSocket to one game, and the save code kept in
// this browser so it outlives the tab.
import { FitAddon } from '/vendor/addon-fit.mjs';
import { Terminal } from '/vendor/xterm.mjs';

const MIN_COLS = 60;
const MIN_ROWS = 30;
const FONT_SIZES = [20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10];
const MAX_INPUT = 2048; // the server closes the connection on larger messages
const CODE_KEY = 'mzq.saveCode';

const $ = (id) => document.getElementById(id);
const encoder = new TextEncoder();

const term = new Terminal({
  vtExtensions: { kittyKeyboard: true },
  fontFamily:
    '"Noto Sans Mono CJK SC", "Sarasa Mono SC", "Source Han Mono SC", "WenQuanYi Zen Hei Mono", ' +
    '"Microsoft YaHei Mono", "DejaVu Sans Mono", Menlo, Consolas, monospace',
  fontSize: 16,
  cursorBlink: false,
  scrollback: 0,
  allowProposedApi: false,
  theme: { background: '#000000', foreground: '#c0c0c0' },
});
const fit = new FitAddon();
term.loadAddon(fit);

let ws = null;
let ended = false;
let atLogin = false; // told by the server: the game asks for the save code

function saved() {
  try {
    return localStorage.getItem(CODE_KEY);
  } catch {
    return null; // storage blocked: the code is still shown while the tab lives
  }
}

let sessionCode = saved();

function showCode() {
  $('code').textContent = sessionCode ?? '(还没有)';
  updateLoginButton();
}

function keepCode(code) {
  sessionCode = code;
  try {
    localStorage.setItem(CODE_KEY, code);
  } catch {
    // shown below all the same
  }
  showCode();
}

// The button types the code only where the game asks for one.
function updateLoginButton() {
  $('type-code').disabled = !(sessionCode && !ended && ws?.readyState === WebSocket.OPEN && atLogin);
}

// The largest font that still gives the game its 60x30 cells.
function layout() {
  let dims;
  for (const size of FONT_SIZES) {
    if (term.options.fontSize !== size) term.options.fontSize = size;
    dims = fit.proposeDimensions();
    if (dims && dims.cols >= MIN_COLS && dims.rows >= MIN_ROWS) break;
  }
  if (dims && (dims.cols !== term.cols || dims.rows !== term.rows)) term.resize(dims.cols, dims.rows);
  const small = term.cols < MIN_COLS || term.rows < MIN_ROWS;
  $('too-small').hidden = !small;
  $('too-small').textContent = small
    ? `窗口太小:游戏需要至少 ${MIN_COLS}×${MIN_ROWS} 个字符格,现在只有 ${term.cols}×${term.rows},请放大窗口。`
    : '';
}

// Nothing goes to a game that has ended (a key's release included).
function send(data) {
  if (!ended && ws?.readyState === WebSocket.OPEN) ws.send(data);
}

term.onData((data) => {
  const bytes = encoder.encode(data);
  if (bytes.length > MAX_INPUT) return; // a huge paste is no move in this game
  send(bytes);
});
term.onResize(({ cols, rows }) => send(JSON.stringify({ type: 'resize', cols, rows })));

function setStatus(text) {
  $('status').textContent = text;
}

function showOverlay(text, button) {
  $('overlay-text').textContent = text;
  $('restart').textContent = button;
  $('overlay').hidden = false;
  $('restart').focus();
}

// What the overlay says of the code: only what is true of it.
function codeNote() {
  return sessionCode ? `存档码 ${sessionCode} 已保存在本页下方,可在下一局登录时使用。` : '这个浏览器里还没有保存的存档码。';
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
  const link = $('open-link');
  link.href = url;
  link.textContent = '打开官网';
  link.hidden = false;
}

function onControl(msg) {
  if (msg.type === 'code' && typeof msg.code === 'string') {
    keepCode(msg.code);
  } else if (msg.type === 'login') {
    atLogin = msg.at === true;
    updateLoginButton();
  } else if (msg.type === 'open' && typeof msg.url === 'string') {
    openPage(msg.url);
  } else if (msg.type === 'end') {
    ended = true;
    atLogin = false;
    updateLoginButton();
    const why =
      msg.reason === 'idle'
        ? '长时间没有操作,游戏已结束。'
        : msg.reason === 'shutdown'
          ? '服务器正在关闭,游戏已结束。'
          : `游戏已结束(退出状态 ${msg.status ?? msg.signal ?? '未知'})。`;
    setStatus('游戏已结束');
    showOverlay(`${why}\n${codeNote()}`, '重新开始');
  } else if (msg.type === 'refused') {
    ended = true;
    setStatus('未连接');
    showOverlay(String(msg.message ?? '服务器拒绝了连接。'), '重试');
  }
}

function connect() {
  ended = false;
  atLogin = false;
  $('overlay').hidden = true;
  term.reset();
  layout();
  setStatus('正在连接……');
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const socket = new WebSocket(`${scheme}://${location.host}/ws?cols=${term.cols}&rows=${term.rows}`);
  socket.binaryType = 'arraybuffer';
  ws = socket;
  let opened = false;
  socket.onopen = () => {
    opened = true;
    setStatus('已连接');
    term.focus();
  };
  socket.onmessage = (e) => {
    if (typeof e.data === 'string') {
      try {
        onControl(JSON.parse(e.data));
      } catch {
        // not ours
      }
    } else {
      term.write(new Uint8Array(e.data));
    }
  };
  socket.onclose = (e) => {
    if (ws !== socket) return;
    if (ended) return updateLoginButton();
    ended = true;
    updateLoginButton();
    setStatus('连接已断开');
    showOverlay(`${closedWhy(e.code, opened)}\n这一局游戏已结束。`, '重新开始');
  };
}

function closedWhy(code, opened) {
  if (!opened) return '无法连接到服务器,请稍后再试。';
  if (code === 1009) return '输入过长,连接已断开。';
  if (code === 1008) return '输入过快,连接已断开。';
  return '与服务器的连接已断开。';
}

$('restart').addEventListener('click', connect);
$('type-code').addEventListener('click', () => {
  if (sessionCode) send(encoder.encode(`${sessionCode}\r`));
  term.focus();
});

// The window, or the controls line wrapping, changes the terminal's room.
let resizeTimer;
new ResizeObserver(() => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(layout, 50);
}).observe($('terminal'));

term.open($('terminal'));
showCode();
// Measure the cells with the CJK font in place, not a fallback.
document.fonts
  .load(`16px ${term.options.fontFamily}`, '我')
  .catch(() => {})
  .finally(() => {
    connect();
    term.focus();
  });
