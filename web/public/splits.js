// The player's own times beside the terminal: each level this game entered,
// cleared or failed, as the server tells them (MSG.level), with the best
// clear of each level and difficulty kept in this browser; and the name the
// results carry, kept here too and sent to the server (MSG.name).
import { N_, t } from '/i18n.js';
import { MSG } from '/protocol.js';

const BEST_KEY = 'mzq.best';
const NAME_KEY = 'mzq.name';
// The results keep 16 columns of it; the field lets a little more be typed.
const NAME_MAX = 32;

const DIFFICULTY = { easy: N_('简单模式'), normal: N_('普通模式'), hard: N_('困难模式') };
const SAY = {
  playing: N_('进行中'),
  lost: N_('失败'),
  quit: N_('离开'),
  proved: N_('已由录像验证'),
  unproved: N_('录像未能验证这个成绩'),
};

function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null; // storage blocked: nothing kept past this page
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // shown all the same while the page lives
  }
}

function readBest() {
  try {
    const best = JSON.parse(stored(BEST_KEY) ?? '{}');
    return best && typeof best === 'object' ? best : {};
  } catch {
    return {};
  }
}

// 83456 -> "83.456"
export const seconds = (ms) => `${Math.floor(ms / 1000)}.${String(ms % 1000).padStart(3, '0')}`;

const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

export class Splits {
  // `box`: the panel (index.html's #splits); `send(msg)`: to the server;
  // `done()` once the name is typed.
  constructor(box, send, done = () => {}) {
    this.box = box;
    this.send = send;
    this.rows = box.querySelector('tbody');
    this.field = box.querySelector('#player-name');
    this.levels = new Map(); // n -> the level message, this game's
    this.best = readBest();
    this.field.maxLength = NAME_MAX;
    this.field.value = stored(NAME_KEY) ?? '';
    this.field.addEventListener('change', () => {
      store(NAME_KEY, this.field.value);
      this.tellName();
    });
    // Enter keeps the name and gives the keys back to the game.
    this.field.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      this.field.blur();
      done();
    });
  }

  // A new game: its levels start empty; the server hears the name again.
  reset() {
    this.levels.clear();
    this.draw();
  }

  tellName() {
    this.send({ type: MSG.name, name: this.field.value });
  }

  // The server's level and proved messages; false for any other.
  take(msg) {
    if (msg.type === MSG.level) {
      if (!Number.isInteger(msg.n) || !Number.isInteger(msg.level) || !DIFFICULTY[msg.difficulty]) return true;
      // An enter is the row's start; its clear or fail takes its place.
      const open = [...this.levels.values()].find((m) => m.what === 'enter' && m.n < msg.n);
      if (msg.what !== 'enter' && open) this.levels.delete(open.n);
      this.levels.set(msg.n, msg);
      if (msg.what === 'clear' && Number.isInteger(msg.ms)) this.keepBest(msg);
      this.draw();
      return true;
    }
    if (msg.type === MSG.proved) {
      const m = this.levels.get(msg.n);
      if (m) m.proved = msg.ok === true;
      this.draw();
      return true;
    }
    return false;
  }

  keepBest({ level, difficulty, ms }) {
    const key = `${level}/${difficulty}`;
    const was = Number(this.best[key]);
    if (Number.isInteger(was) && was <= ms) return;
    this.best[key] = ms;
    store(BEST_KEY, JSON.stringify(this.best));
  }

  // The rows, newest first; shown again in a new language.
  draw() {
    const rows = [...this.levels.values()].sort((a, b) => b.n - a.n);
    const trs = rows.map((m) => {
      const tr = el('tr', `split ${m.what}`);
      tr.dataset.n = String(m.n);
      tr.append(el('td', 'level', String(m.level)), el('td', 'difficulty', t(DIFFICULTY[m.difficulty])));
      let time = t(SAY.playing);
      if (m.what === 'clear') time = seconds(m.ms);
      else if (m.what === 'fail') time = `${Number.isInteger(m.ms) ? seconds(m.ms) : ''} ${t(SAY[m.how] ?? SAY.lost)}`;
      const td = el('td', 'time', time.trim());
      if (m.proved !== undefined) {
        td.classList.add(m.proved ? 'proved' : 'unproved');
        td.title = t(m.proved ? SAY.proved : SAY.unproved);
      }
      const best = Number(this.best[`${m.level}/${m.difficulty}`]);
      tr.append(td, el('td', 'best', Number.isInteger(best) ? seconds(best) : ''));
      return tr;
    });
    this.rows.replaceChildren(...trs);
    this.box.classList.toggle('empty', trs.length === 0);
  }
}
