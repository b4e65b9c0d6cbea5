// The page's language and its texts. The page speaks the language the
// player chose with the switch (简 / 繁 / EN, kept in local storage), else
// the browser's first that the game has (navigator.languages); the game is
// started in the same one. The texts come from the game's own catalogues
// (po/, compiled to texts.json): the Simplified text is the key, and zh-CN
// shows it as it is.

import { LANGUAGES } from '/languages.js';
import { LANGS, langOf } from '/protocol.js';

const LANG_KEY = 'mzq.lang';

function pickLang(kept, languages) {
  if (LANGS.includes(kept)) return kept;
  for (const tag of languages ?? []) {
    const lang = langOf(tag);
    if (lang) return lang;
  }
  return LANGS[0]; // the source language, the table's first row
}

function stored() {
  try {
    return localStorage.getItem(LANG_KEY);
  } catch {
    return null; // storage refused: the browser's language
  }
}

export let lang = pickLang(stored(), navigator.languages);
let texts = {};

async function load(code) {
  if (code === LANGS[0]) return {}; // the msgids are its texts
  try {
    const res = await fetch('/texts.json');
    return (await res.json())[code] ?? {};
  } catch {
    return {}; // no catalogue: the page in Simplified Chinese, as it was
  }
}
texts = await load(lang);

// A text of the page in its language.
export const t = (id) => texts[id] ?? id;
// Marks a text for the catalogue where it is defined; t() where it is shown.
export const N_ = (id) => id;
// A text with its %s filled in order.
export const fmt = (pattern, ...args) => {
  let i = 0;
  return pattern.replace(/%[sd%]/g, (m) => (m === '%%' ? '%' : String(args[i++] ?? '')));
};

// The server's words ({text, args}: its refusals, the recordings'
// answers) in the page's language; `otherwise` where it sent none.
export function told(said, otherwise) {
  if (typeof said?.text !== 'string') return otherwise;
  return fmt(t(said.text), ...(Array.isArray(said.args) ? said.args : []));
}

// index.html's own texts: its text nodes and the attributes a player sees,
// looked up by their text with blanks run together (as po/extract.sh takes them).
const ATTRS = ['title', 'placeholder', 'aria-label'];
const originals = new WeakMap();
const key = (s) => s.replace(/\s+/g, ' ').trim();
function translateNode(node) {
  if (node.nodeType === Node.TEXT_NODE) {
    const was = originals.get(node) ?? node.nodeValue;
    originals.set(node, was);
    const k = key(was);
    if (!k) return;
    // The blanks around a text are the layout's, not the text's.
    node.nodeValue = was.replace(/^(\s*)[\s\S]*?(\s*)$/, (_, a, b) => a + t(k) + b);
    return;
  }
  if (node.nodeType !== Node.ELEMENT_NODE || node.closest('#terminal')) return;
  const kept = originals.get(node) ?? {};
  for (const name of ATTRS) {
    if (!node.hasAttribute(name)) continue;
    kept[name] ??= node.getAttribute(name);
    node.setAttribute(name, t(key(kept[name])));
  }
  originals.set(node, kept);
  for (const child of node.childNodes) translateNode(child);
}

export function translatePage() {
  document.documentElement.lang = lang;
  if (!originals.has(document)) originals.set(document, document.title);
  document.title = t(key(originals.get(document)));
  translateNode(document.body);
}

// The switch: a new language is kept, the page's texts change, and
// `restart` starts a new game in it.
export function languageSwitch(restart) {
  const box = document.createElement('span');
  box.id = 'lang';
  box.setAttribute('role', 'group');
  box.setAttribute('aria-label', 'Language');
  const labels = Object.fromEntries(LANGUAGES.map((l) => [l.code, l.label]));
  for (const code of LANGS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = labels[code];
    b.dataset.lang = code;
    b.setAttribute('aria-pressed', String(code === lang));
    b.addEventListener('click', async () => {
      if (code === lang) return;
      try {
        localStorage.setItem(LANG_KEY, code);
      } catch {
        // not kept: this page still changes
      }
      lang = code;
      texts = await load(code);
      for (const other of box.children) other.setAttribute('aria-pressed', String(other === b));
      translatePage();
      restart(code);
    });
    box.append(b);
  }
  return box;
}
