// Plain HTTP requests: the page's assets and the finished games' recordings,
// for the names served only.
import { serveAsset } from './assets.mjs';
import { hostServed, originServed } from './hosts.mjs';
import { RECORDING_PATH, serveRecording } from './recordings.mjs';
import { RESULTS_PATH, serveResults } from './results/board.mjs';
import { MESSAGES } from './words.mjs';

// `draining()`: whether the server is about to stop (the health probe's 503).
// `results`: the results' store, where the board is on.
export function requestHandler({ served, options, whoIs, say, recordings, watching, draining, results = null }) {
  return (req, res) => {
    if (req.socket.overLimit) {
      res.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
      return res.end(`${MESSAGES.connections.text}\n`); // a page load's answer: no page to translate it
    }
    // For a load balancer or a probe by any name: it tells nothing else.
    if ((req.url ?? '').split('?')[0] === '/healthz') {
      const down = draining();
      res.writeHead(down ? 503 : 200, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
      return res.end(`${down ? 'draining' : 'ok'}\n${results ? resultsHealth(results.status()) : ''}`);
    }
    if (!hostServed(served(), req.headers.host)) {
      say({ event: 'refused', ...whoIs(req), reason: 'host', host: String(req.headers.host ?? '') });
      res.writeHead(421, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
      return res.end('this server does not serve that host name\n');
    }
    if (RECORDING_PATH.test((req.url ?? '').split('?')[0])) {
      const originOk = (origin) => originServed(served(), origin, options.allowOrigins);
      return serveRecording(req, res, { store: recordings, addr: whoIs(req).addr, originOk, say });
    }
    if (results && RESULTS_PATH.test((req.url ?? '').split('?')[0])) return serveResults(req, res, { results, say });
    if (watching?.serve(req, res, (req.url ?? '').split('?')[0])) return undefined;
    return serveAsset(req, res);
  };
}

// The results' database, a line of /healthz: the games go on without it.
function resultsHealth({ state, why, waiting }) {
  const oneLine = (s) => String(s).replace(/[\x00-\x1f\x7f-\x9f]+/g, ' ');
  return `results: ${state}${why ? ` (${oneLine(why)})` : ''}${waiting ? `, ${waiting} waiting` : ''}\n`;
}
