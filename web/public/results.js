// The results board (/results) in the page's language: the server writes
// it with the catalogue's ids, each element marked with its id (data-t) and
// what fills its %s (data-args). A player's name is never marked.
import { fmt, lang, t } from '/i18n.js';

document.documentElement.lang = lang;
for (const el of document.querySelectorAll('[data-t]')) {
  const args = el.dataset.args ? el.dataset.args.split(',') : [];
  el.textContent = fmt(t(el.dataset.t), ...args);
}
