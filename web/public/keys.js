// The game's keys as the terminal sends them: which physical keys are the
// game's, and their bytes under the kitty keyboard flags the game has pushed
// (legacy bytes when it has pushed none). No DOM here: the page and the tests
// share it.

export const PRESS = 1;
export const REPEAT = 2;
export const RELEASE = 3;

// Kitty modifier bits; the protocol sends 1 + their sum.
const SHIFT = 1;
const ALT = 2;
export const CTRL = 4;
const SUPER = 8;

const DISAMBIGUATE = 1;
const EVENT_TYPES = 2;
const ALL_KEYS = 8;

const ENTER = 13;
const BACKSPACE = 127;
const TAB = 9;
const KEYPAD_0 = 57399;
const KEYPAD_ENTER = 57414;

// A US keyboard's printable keys, unshifted and shifted: the text a key
// types when the browser cannot say (an input method holds the key).
const US_BASE = "`1234567890-=[]\\;',./";
const US_SHIFTED = '~!@#$%^&*()_+{}|:"<>?';

// Chrome keeps Ctrl+W, Ctrl+N and Ctrl+T outside fullscreen; Alt with the
// same letter stands for them, and for the other fire keys alike.
const ALT_FOR_CTRL = ['KeyW', 'KeyA', 'KeyS', 'KeyD', 'KeyN', 'KeyT'];

// The key code of a physical key that belongs to the game, or null.
function codePoint(code) {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase().charCodeAt(0);
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1].charCodeAt(0);
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return KEYPAD_0 + Number(m[1]);
  if (code === 'Enter') return ENTER;
  if (code === 'NumpadEnter') return KEYPAD_ENTER;
  if (code === 'Backspace') return BACKSPACE;
  return null;
}

const isLetter = (cp) => cp >= 97 && cp <= 122;
const isDigit = (cp) => cp >= 48 && cp <= 57;

// What the game makes of a key event that carries no text: the letter,
// capital with Shift; a digit stays a digit whatever the Shift.
function inferredText(cp, mods) {
  if (mods & (CTRL | ALT | SUPER)) return '';
  if (isLetter(cp)) return String.fromCharCode(mods & SHIFT ? cp - 32 : cp);
  if (isDigit(cp)) return String.fromCharCode(cp);
  if (cp >= KEYPAD_0 && cp < KEYPAD_0 + 10) return String(cp - KEYPAD_0);
  return '';
}

// The text a key types on a US keyboard.
function usText(cp, shift, caps) {
  if (isLetter(cp)) return String.fromCharCode(shift !== caps ? cp - 32 : cp);
  const i = US_BASE.indexOf(String.fromCharCode(cp));
  if (i >= 0) return shift ? US_SHIFTED[i] : US_BASE[i];
  return inferredText(cp, 0);
}

// The game key of a browser key event, or null when the key is not the
// game's (xterm.js and the browser keep those). `key` is the text the
// browser says the key types; an input method hides it ("Process").
export function gameKey({ code, key, shiftKey, ctrlKey, altKey, metaKey, capsLock = false }) {
  const cp = codePoint(code);
  if (cp === null || metaKey) return null; // Cmd+C, Cmd+V stay the browser's
  let mods = (shiftKey ? SHIFT : 0) | (altKey ? ALT : 0) | (ctrlKey ? CTRL : 0);
  if (altKey && !ctrlKey && ALT_FOR_CTRL.includes(code)) mods = (mods & ~ALT) | CTRL;
  let text = '';
  if (!(mods & (CTRL | ALT)) && cp !== ENTER && cp !== BACKSPACE && cp !== KEYPAD_ENTER) {
    text = typeof key === 'string' && [...key].length === 1 ? key : usText(cp, shiftKey, capsLock);
  }
  return { cp, mods, text };
}

// The bytes of one event of a game key under `flags`.
export function encode({ cp, mods, text = '' }, type, flags) {
  const chord = (mods & (CTRL | ALT | SUPER)) !== 0;
  if (flags & ALL_KEYS || (flags & (DISAMBIGUATE | EVENT_TYPES) && chord)) {
    const types = (flags & EVENT_TYPES) !== 0;
    if (type === RELEASE && !types) return '';
    const event = types && type !== PRESS ? `:${type}` : '';
    // The game asks for no text with its keys and infers it; say it only
    // where that would go wrong ("#" is Shift with the 3).
    const said =
      type !== RELEASE && text && text !== inferredText(cp, mods)
        ? `;${[...text].map((c) => c.codePointAt(0)).join(':')}`
        : '';
    const params = mods || event || said ? `;${mods + 1}${event}${said}` : '';
    return `\x1b[${cp}${params}u`;
  }
  if (type === RELEASE) return '';
  if (cp === ENTER || cp === KEYPAD_ENTER) return '\r';
  if (cp === BACKSPACE) return '\x7f';
  if (mods & CTRL && isLetter(cp)) return (mods & ALT ? '\x1b' : '') + String.fromCharCode(cp & 0x1f);
  const typed = text || inferredText(cp, mods & SHIFT) || String.fromCharCode(cp);
  return mods & ALT ? `\x1b${typed}` : typed;
}

// A key pressed and let go at once.
export const tap = (k, flags) => encode(k, PRESS, flags) + encode(k, RELEASE, flags);

// Text typed without a keyboard's key events (a phone's keyboard, the save
// code button, a paste) as the game's keys: every printable ASCII character
// a press and a release of its key, so that the game never sees a key go
// down twice without coming up; other characters as they are.
export function typeText(text, flags) {
  if (!(flags & ALL_KEYS)) return text.replace(/\n/g, '\r');
  let out = '';
  for (const ch of text) {
    if (ch === '\r' || ch === '\n') out += tap({ cp: ENTER, mods: 0 }, flags);
    else if (ch === '\x7f' || ch === '\b') out += tap({ cp: BACKSPACE, mods: 0 }, flags);
    else if (ch === '\t') out += tap({ cp: TAB, mods: 0 }, flags);
    else if (ch >= 'a' && ch <= 'z') out += tap({ cp: ch.charCodeAt(0), mods: 0 }, flags);
    else if (ch >= 'A' && ch <= 'Z') out += tap({ cp: ch.charCodeAt(0) + 32, mods: SHIFT }, flags);
    else if (ch === ' ' || US_BASE.includes(ch)) out += tap({ cp: ch.charCodeAt(0), mods: 0 }, flags);
    else if (US_SHIFTED.includes(ch)) {
      const base = US_BASE[US_SHIFTED.indexOf(ch)];
      out += tap({ cp: base.charCodeAt(0), mods: SHIFT, text: ch }, flags);
    } else if (ch >= ' ' && ch !== '\x7f') out += ch; // other controls are nothing to type
  }
  return out;
}
