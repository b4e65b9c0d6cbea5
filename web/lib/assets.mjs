// The page's own assets: a fixed table from URL path to file. Nothing else is
// served, so no request can reach a path outside it or list a folder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const pub = (name) => path.join(web, 'public', name);
const mod = (name) => path.join(web, 'node_modules', name);

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
};

const TABLE = {
  '/': pub('index.html'),
  '/index.html': pub('index.html'),
  '/app.js': pub('app.js'),
  '/input.js': pub('input.js'),
  '/keys.js': pub('keys.js'),
  '/recording.js': pub('recording.js'),
  '/results.js': pub('results.js'),
  '/splits.js': pub('splits.js'),
  '/link.js': pub('link.js'),
  '/protocol.js': pub('protocol.js'),
  '/languages.js': pub('languages.js'),
  '/i18n.js': pub('i18n.js'),
  '/texts.json': pub('texts.json'),
  '/style.css': pub('style.css'),
  '/watch.js': pub('watch.js'),
  '/watch-page.js': pub('watch-page.js'),
  '/watch.css': pub('watch.css'),
  '/vendor/xterm.mjs': mod('@xterm/xterm/lib/xterm.mjs'),
  '/vendor/xterm.mjs.map': mod('@xterm/xterm/lib/xterm.mjs.map'),
  '/vendor/xterm.css': mod('@xterm/xterm/css/xterm.css'),
  '/vendor/addon-fit.mjs': mod('@xterm/addon-fit/lib/addon-fit.mjs'),
  '/vendor/addon-fit.mjs.map': mod('@xterm/addon-fit/lib/addon-fit.mjs.map'),
};

// Every page's and asset's: the board's and the lobby's pages too.
export const PAGE_HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cache-Control': 'no-cache',
  // xterm.js sets styles of its own at run time, hence the inline styles.
  'Content-Security-Policy':
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
    "connect-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
};

function plain(res, status, text, extra = {}) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', ...PAGE_HEADERS, ...extra });
  res.end(`${text}\n`);
}

export function serveAsset(req, res) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    return plain(res, 405, 'method not allowed', { Allow: 'GET, HEAD' });
  }
  const pathname = (req.url ?? '').split('?')[0];
  const file = Object.hasOwn(TABLE, pathname) ? TABLE[pathname] : null;
  if (!file) return plain(res, 404, 'not found');
  fs.readFile(file, (err, body) => {
    if (err) return plain(res, 500, 'the page is not installed (run npm ci in web/)');
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
      'Content-Length': body.length,
      ...PAGE_HEADERS,
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
}
