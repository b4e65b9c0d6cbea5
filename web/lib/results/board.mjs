// The board: /results, a page of the best of each level and difficulty, and
// /results.json, the same rows as data. `?lang=` keeps one edition's.
//
// The page is written with the catalogue's ids (the Simplified texts), each
// marked data-t; /results.js puts them in the page's language, chosen as the
// game's page chooses it. A name is the player's: escaped, kept apart from
// the text around it (<bdi>), and never looked up as a text to translate.
import { LANGUAGES } from '../../public/languages.js';
import { PAGE_HEADERS } from '../assets.mjs';
import { LANGS } from '../../public/protocol.js';
import { RESULTS_WORDS as W } from '../words.mjs';

const recordingPath = (id) => `/recording/${id}.rec`;
const castPath = (id) => `/recording/${id}.cast`;

export const seconds = (ms) => `${Math.floor(ms / 1000)}.${String(ms % 1000).padStart(3, '0')}`;
const when = (at) => new Date(at).toISOString().slice(0, 16).replace('T', ' ');

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
// What cannot be shown (a row another server wrote, before names were
// cleaned) is shown as its code, never acted on.
const UNSHOWN = /[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/gu;
export const escapeHtml = (s) =>
  String(s)
    .replace(UNSHOWN, (ch) => `\\u${ch.codePointAt(0).toString(16).padStart(4, '0')}`)
    .replace(/[&<>"']/g, (ch) => ENTITIES[ch]);

const said = (w, tag = 'span') => {
  const args = w.args.length ? ` data-args="${escapeHtml(w.args.join(','))}"` : '';
  let i = 0;
  const text = w.text.replace(/%s/g, () => String(w.args[i++] ?? ''));
  return `<${tag} data-t="${escapeHtml(w.text)}"${args}>${escapeHtml(text)}</${tag}>`;
};
const label = Object.fromEntries(LANGUAGES.map((l) => [l.code, l.label]));

const STYLE = `body{font-family:sans-serif;margin:1em auto;max-width:60em;padding:0 1em}
table{border-collapse:collapse;margin-bottom:1.5em}td,th{padding:.15em .6em;text-align:left}
td.n,th.n{text-align:right}tr:nth-child(even){background:#f3f3f3}nav a{margin-right:.8em}
nav a[aria-current]{font-weight:bold}bdi{white-space:pre}`;

function page(status, { lang, rows, message }) {
  const filters = [
    `<a href="/results"${lang ? '' : ' aria-current="page"'}>${said(W.all)}</a>`,
    ...LANGS.map(
      (code) =>
        `<a href="/results?lang=${code}"${lang === code ? ' aria-current="page"' : ''}>${escapeHtml(label[code])}</a>`,
    ),
  ].join('\n');
  const lists = [];
  for (const list of groups(rows ?? [])) {
    const body = list.rows
      .map(
        (r, i) =>
          `<tr><td class="n">${i + 1}</td><td><bdi>${escapeHtml(r.name)}</bdi></td>` +
          `<td class="n">${seconds(r.ms)}</td><td>${escapeHtml(label[r.lang] ?? r.lang)}</td>` +
          `<td><time datetime="${new Date(r.at).toISOString()}">${when(r.at)}</time></td>` +
          `<td><a href="${recordingPath(r.recording)}">${said(W.recording)}</a> ` +
          `<a href="${castPath(r.recording)}">asciicast</a></td></tr>`,
      )
      .join('\n');
    lists.push(
      `<section><h2>${said(W.level(list.level))} · ${said(W[list.difficulty])}</h2>\n<table>\n` +
        `<thead><tr><th class="n">${said(W.rank)}</th><th>${said(W.name)}</th><th class="n">${said(W.time)}</th>` +
        `<th>${said(W.edition)}</th><th>${said(W.when)} (UTC)</th><th>${said(W.recording)}</th></tr></thead>\n` +
        `<tbody>\n${body}\n</tbody></table></section>`,
    );
  }
  const note = message ?? (lists.length ? null : W.none);
  return {
    status,
    body: `<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
${said(W.title, 'title')}
<style>${STYLE}</style>
<script type="module" src="/results.js"></script>
</head>
<body>
<h1>${said(W.title)}</h1>
<nav>
${filters}
<a href="/">${said(W.back)}</a>
</nav>
${note ? `<p>${said(note)}</p>` : ''}
${lists.join('\n')}
</body>
</html>
`,
  };
}

// The rows (in the board's order) as one list a level and difficulty.
function groups(rows) {
  const out = [];
  for (const r of rows) {
    const last = out.at(-1);
    if (last && last.level === r.level && last.difficulty === r.difficulty) last.rows.push(r);
    else out.push({ level: r.level, difficulty: r.difficulty, rows: [r] });
  }
  return out;
}

export const asJson = (r) => ({
  level: r.level,
  difficulty: r.difficulty,
  lang: r.lang,
  ms: r.ms,
  name: r.name,
  at: r.at,
  recording: recordingPath(r.recording),
  cast: castPath(r.recording),
});

export const RESULTS_PATH = /^\/results(\.json)?$/;

// GET /results and /results.json. `results`: the store; `say`: the log.
export function serveResults(req, res, { results, say }) {
  const url = new URL(req.url ?? '/', 'http://x');
  const json = url.pathname.endsWith('.json');
  const send = (status, body) => {
    res.writeHead(status, {
      'Content-Type': json ? 'application/json; charset=utf-8' : 'text/html; charset=utf-8',
      'Content-Length': Buffer.byteLength(body),
      ...PAGE_HEADERS,
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  };
  const fail = (status, w) => send(status, json ? `${JSON.stringify(w)}\n` : page(status, { message: w }).body);
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { 'Content-Type': 'text/plain; charset=utf-8', Allow: 'GET, HEAD', ...PAGE_HEADERS });
    return res.end('method not allowed\n');
  }
  const lang = url.searchParams.get('lang') || null;
  if (lang !== null && !LANGS.includes(lang)) return fail(400, W.badLang);
  return results.board({ lang }).then(
    (rows) => (json ? send(200, `${JSON.stringify(rows.map(asJson))}\n`) : send(200, page(200, { lang, rows }).body)),
    (e) => {
      say({ event: 'results', in: 'board', error: e?.message ?? String(e) });
      fail(503, W.down);
    },
  );
}
