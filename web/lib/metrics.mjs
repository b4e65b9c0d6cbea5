// The server's metrics in the Prometheus text format (version 0.0.4):
// counters and histograms kept here, gauges read when scraped. Served on an
// address of their own (--metrics), never to the players.
import http from 'node:http';

import { Admission, HEADERS_MS, REFUSAL_ROOM } from './admission.mjs';
import { withDefaults } from './options.mjs';

const escapeLabel = (v) => String(v).replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/"/g, '\\"');
const labels = (obj) => {
  const parts = Object.entries(obj).map(([k, v]) => `${k}="${escapeLabel(v)}"`);
  return parts.length ? `{${parts.join(',')}}` : '';
};
const number = (n) => (Number.isFinite(n) ? String(n) : n > 0 ? '+Inf' : n < 0 ? '-Inf' : 'NaN');

export class Counter {
  constructor(name, help, labelName) {
    Object.assign(this, { name, help, labelName, values: new Map() });
    if (!labelName) this.values.set('', 0);
  }

  inc(label = '', by = 1) {
    this.values.set(label, (this.values.get(label) ?? 0) + by);
  }

  lines() {
    const out = [`# HELP ${this.name} ${this.help}`, `# TYPE ${this.name} counter`];
    for (const [label, v] of this.values) {
      out.push(`${this.name}${this.labelName ? labels({ [this.labelName]: label }) : ''} ${number(v)}`);
    }
    return out;
  }
}

export class Gauge {
  // `read()`: a number, or {label: number} for the values of `labelName`.
  constructor(name, help, read, labelName) {
    Object.assign(this, { name, help, read, labelName });
  }

  lines() {
    const out = [`# HELP ${this.name} ${this.help}`, `# TYPE ${this.name} gauge`];
    const v = this.read();
    if (this.labelName) {
      for (const [label, n] of Object.entries(v))
        out.push(`${this.name}${labels({ [this.labelName]: label })} ${number(n)}`);
    } else {
      out.push(`${this.name} ${number(v)}`);
    }
    return out;
  }
}

class Histogram {
  constructor(name, help, bounds) {
    Object.assign(this, { name, help, bounds, counts: bounds.map(() => 0), sum: 0, count: 0 });
  }

  observe(v) {
    for (let i = 0; i < this.bounds.length; ++i) if (v <= this.bounds[i]) this.counts[i] += 1;
    this.sum += v;
    this.count += 1;
  }

  lines() {
    const out = [`# HELP ${this.name} ${this.help}`, `# TYPE ${this.name} histogram`];
    this.bounds.forEach((b, i) => out.push(`${this.name}_bucket${labels({ le: b })} ${this.counts[i]}`));
    out.push(`${this.name}_bucket{le="+Inf"} ${this.count}`);
    out.push(`${this.name}_sum ${number(this.sum)}`, `${this.name}_count ${this.count}`);
    return out;
  }
}

// Seconds; level 8 draws every 50 ms when the machine keeps up.
const PERIOD_BOUNDS = [0.04, 0.045, 0.05, 0.055, 0.06, 0.07, 0.08, 0.1, 0.15, 0.25, 0.5];
const ECHO_BOUNDS = [0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1];
const ECHO_WITHIN_MS = 1000;

// `state()` gives what the gauges show: {live, grace, starting, connections,
// recordings, recordingBytes, casts, draining, watchers, watchable}.
export class Metrics {
  constructor(state) {
    this.state = state;
    const gauge = (name, help, key, labelName) => new Gauge(name, help, () => key(state()), labelName);
    this.starts = new Counter('mzq_game_starts_total', 'Games started.');
    this.ends = new Counter('mzq_game_ends_total', 'Games ended, by reason.', 'reason');
    this.refusals = new Counter('mzq_refusals_total', 'Connections and games refused, by reason.', 'reason');
    this.accepted = new Counter('mzq_connections_accepted_total', 'Connections accepted.');
    this.input = new Counter('mzq_input_bytes_total', 'Bytes of input given to the games.');
    this.logDropped = new Counter('mzq_log_lines_dropped_total', 'Lines of the log that could not be written.');
    this.framePeriod = new Histogram(
      'mzq_level8_frame_period_seconds',
      'Time between two frames of level 8 as the server gets them from the game.',
      PERIOD_BOUNDS,
    );
    this.keyEcho = new Histogram(
      'mzq_key_echo_seconds',
      "Time from a page's input to the game's next output, as the server sees it.",
      ECHO_BOUNDS,
    );
    this.all = [
      gauge(
        'mzq_games',
        'Games running, by state (live: a page plays it; grace: waiting for its page; starting: not yet running).',
        (s) => ({
          live: s.live,
          grace: s.grace,
          starting: s.starting,
        }),
        'state',
      ),
      this.starts,
      this.ends,
      this.refusals,
      gauge('mzq_connections', 'Open connections of any kind.', (s) => s.connections),
      this.accepted,
      this.input,
      this.logDropped,
      gauge('mzq_recordings_kept', "Finished games' recordings kept for download.", (s) => s.recordings),
      gauge('mzq_recordings_bytes', 'Bytes of the recordings kept.', (s) => s.recordingBytes),
      gauge('mzq_casts_running', 'Asciicasts being made.', (s) => s.casts),
      gauge('mzq_watchers', 'Spectators watching a game.', (s) => s.watchers),
      gauge('mzq_games_watchable', 'Games their players allow to be watched, past their login.', (s) => s.watchable),
      gauge('mzq_draining', '1 while the server takes no new game before it stops.', (s) => (s.draining ? 1 : 0)),
      this.framePeriod,
      this.keyEcho,
    ];
  }

  text() {
    return `${this.all.flatMap((m) => m.lines()).join('\n')}\n`;
  }

  // The counters and histograms as plain data, and the gauges' state: what
  // a worker sends its primary, which adds them up (cluster.mjs).
  snapshot() {
    const counters = {};
    const histograms = {};
    for (const m of this.all) {
      if (m instanceof Counter) counters[m.name] = [...m.values];
      if (m instanceof Histogram) histograms[m.name] = { counts: m.counts, sum: m.sum, count: m.count };
    }
    return { counters, histograms, state: this.state() };
  }

  // Another process's snapshot added to these counters and histograms.
  add({ counters, histograms }) {
    for (const m of this.all) {
      if (m instanceof Counter) for (const [label, v] of counters[m.name] ?? []) m.inc(label, v);
      const h = histograms[m.name];
      if (m instanceof Histogram && h) {
        h.counts.forEach((n, i) => (m.counts[i] += n));
        m.sum += h.sum;
        m.count += h.count;
      }
    }
  }

  // Key-to-echo and level 8's frames of one game. `inLevel8()` tells
  // whether it rides level 8 (by the game's events: cheap, asked each frame).
  watch(session, inLevel8, now = () => performance.now()) {
    let keyAt = null;
    let lastFrame = null;
    session.on('input', (bytes) => {
      this.input.inc('', bytes);
      const t = now();
      if (keyAt === null || t - keyAt > ECHO_WITHIN_MS) keyAt = t;
    });
    session.game.on('data', () => {
      const t = now();
      // Input that nothing answers within a second (a key's release, a key
      // the screen ignores) had no echo: it is not counted.
      if (keyAt !== null && t - keyAt <= ECHO_WITHIN_MS) this.keyEcho.observe((t - keyAt) / 1000);
      keyAt = null;
      if (!inLevel8()) {
        lastFrame = null;
        return;
      }
      if (lastFrame !== null) this.framePeriod.observe((t - lastFrame) / 1000);
      lastFrame = t;
    });
  }
}

// The metrics' own listener: GET /metrics, and nothing else. It takes
// connections as the players' port does (`limits`: the server's options,
// max-per-address and max-connections), and as soon lets go of a request
// whose headers do not come; `reconfigure(options)` takes new limits.
export function serveMetrics(metrics, { host, port }, limits = {}, { headersMs = HEADERS_MS } = {}) {
  const admission = new Admission(withDefaults(limits));
  const server = http.createServer(
    { headersTimeout: headersMs, requestTimeout: headersMs, connectionsCheckingInterval: Math.min(1000, headersMs) },
    (req, res) => {
      if (req.socket.overLimit) {
        res.writeHead(503, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
        return res.end('too many connections\n');
      }
      const url = (req.url ?? '').split('?')[0];
      if (url !== '/metrics') {
        res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('not found: the metrics are on /metrics\n');
      }
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        res.writeHead(405, { Allow: 'GET, HEAD', 'Content-Type': 'text/plain; charset=utf-8' });
        return res.end('method not allowed\n');
      }
      const answer = (body) => {
        res.writeHead(200, {
          'Content-Type': 'text/plain; version=0.0.4; charset=utf-8',
          'Content-Length': Buffer.byteLength(body),
          'Cache-Control': 'no-store',
        });
        res.end(req.method === 'HEAD' ? undefined : body);
      };
      // Several workers' are gathered first (cluster.mjs).
      const body = metrics.text();
      return typeof body === 'string' ? answer(body) : body.then(answer);
    },
  );
  server.maxConnections = admission.maxConnections + REFUSAL_ROOM;
  server.on('connection', (socket) => {
    socket.on('error', () => {});
    admission.connect(socket);
  });
  server.on('clientError', (_, socket) => socket.destroy());
  server.reconfigure = (next) => {
    const o = withDefaults(next);
    admission.maxPerAddress = o.maxPerAddress;
    admission.maxConnections = o.maxConnections;
    server.maxConnections = o.maxConnections + REFUSAL_ROOM;
  };
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      // Out of descriptors at accept, and the like: the listener lives on.
      server.on('error', () => {});
      resolve(server);
    });
  });
}
