// The WebSocket upgrade on /ws: the request checked (target, Host, Origin,
// size, token) before the socket is taken, then handed to the games.
//
// /ws?cols=C&rows=R&token=T starts a game for the page's secret token T
// (the server makes one when none is given); /ws?...&token=T&resume=1 takes
// the game of T back within its grace time. The token is in the address so
// that a proxy in front of several servers can send a page back to its own.
import { TOKEN } from './admission.mjs';
import { hostServed, originServed } from './hosts.mjs';
import { sizeOf } from './session.mjs';
import { watchedId } from './watch.mjs';
import { LANGS, langOf } from '../public/protocol.js';

// The first language of an Accept-Language header the game has, by its
// weights; null for a header that names none or cannot be read.
export function acceptedLang(header) {
  if (typeof header !== 'string' || header.length > 1024) return null;
  const asked = [];
  for (const [i, part] of header.split(',').entries()) {
    const m = /^\s*([A-Za-z]{1,8}(?:-[A-Za-z0-9]{1,8})*)\s*(?:;\s*q\s*=\s*(0(?:\.\d{0,3})?|1(?:\.0{0,3})?))?\s*$/.exec(
      part,
    );
    if (!m) continue;
    const q = m[2] === undefined ? 1 : Number(m[2]);
    if (q > 0) asked.push({ tag: m[1], q, i });
  }
  asked.sort((a, b) => b.q - a.q || a.i - b.i);
  for (const { tag } of asked) {
    const lang = langOf(tag);
    if (lang) return lang;
  }
  return null;
}

function refuseSocket(socket, status, text, body = '') {
  try {
    socket.end(
      `HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n` +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
    );
  } catch {
    // gone already
  }
  setTimeout(() => socket.destroy(), 1000).unref();
}

// `served()`: the names served; `accept(req, socket, head, opened)` hands the
// socket over as a WebSocket to `opened(ws)`.
export function upgradeHandler({ served, options, whoIs, say, games, watching, accept }) {
  return (req, socket, head) => {
    socket.on('error', () => {});
    const who = whoIs(req);
    let url;
    try {
      url = new URL(req.url ?? '', 'http://localhost');
    } catch {
      say({ event: 'refused', ...who, reason: 'target', target: String(req.url).slice(0, 200) });
      return refuseSocket(socket, 400, 'Bad Request');
    }
    // /watch/ID: a spectator's socket, whatever else its address says.
    const watched = watching ? watchedId(url.pathname) : null;
    if (!/^\//.test(req.url ?? '') || (url.pathname !== '/ws' && watched === null))
      return refuseSocket(socket, 404, 'Not Found');
    if (!hostServed(served(), req.headers.host)) {
      say({ event: 'refused', ...who, reason: 'host', host: String(req.headers.host ?? '') });
      return refuseSocket(socket, 421, 'Misdirected Request');
    }
    if (!originServed(served(), req.headers.origin, options.allowOrigins)) {
      say({ event: 'refused', ...who, reason: 'origin', origin: String(req.headers.origin ?? '') });
      return refuseSocket(socket, 403, 'Forbidden');
    }
    if (watched !== null) return accept(req, socket, head, (ws) => watching.open(ws, who, watched, socket.overLimit));
    const size = sizeOf(
      Number.parseInt(url.searchParams.get('cols') ?? '', 10),
      Number.parseInt(url.searchParams.get('rows') ?? '', 10),
      { cols: 80, rows: 30 },
    );
    const token = url.searchParams.get('token');
    if (token !== null && !TOKEN.test(token)) {
      say({ event: 'refused', ...who, reason: 'token' });
      return refuseSocket(socket, 400, 'Bad Request');
    }
    // The page's language for the game, else the browser's; one the game
    // does not have is refused as a malformed request.
    const asked = url.searchParams.get('lang');
    if (asked !== null && !LANGS.includes(asked)) {
      say({ event: 'refused', ...who, reason: 'lang' });
      return refuseSocket(socket, 400, 'Bad Request');
    }
    const lang = asked ?? acceptedLang(req.headers['accept-language']);
    const resume = url.searchParams.get('resume') === '1';
    const opened = resume
      ? (ws) => games.comeBack(ws, who, token, socket.overLimit)
      : (ws) => games.open(ws, who, size, token, socket.overLimit, lang);
    accept(req, socket, head, opened);
  };
}
