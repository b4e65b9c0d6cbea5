// The host names the server answers for. A page reached under any other
// name (a DNS name rebound to this address, a forged Host) gets 421, and a
// WebSocket must come from a page of one of these names, so no page of
// another site can start or play a game here.
import net from 'node:net';
import os from 'node:os';

const LOOPBACK = ['127.0.0.1', '[::1]', 'localhost'];
const isLoopback = (host) => host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
const isWildcard = (host) => host === '' || host === '0.0.0.0' || host === '::';
const bracket = (addr) => (net.isIPv6(addr) ? `[${addr.toLowerCase()}]` : addr.toLowerCase());

// `host:port` of a Host header or an origin, lowercased, its port a number
// (the scheme's default when absent); null when it is no such thing.
export function splitHost(text, defaultPort = 80) {
  if (typeof text !== 'string') return null;
  const m = /^(\[[0-9a-f:.]+\]|[a-z0-9_.-]+)(?::(\d{1,5}))?$/i.exec(text);
  if (!m) return null;
  // A trailing dot makes another name to a browser (its own cookies, its
  // own origin): it is not taken for the name without it.
  const name = m[1].toLowerCase();
  const port = m[2] === undefined ? defaultPort : Number(m[2]);
  return name && port <= 65535 ? { name, port } : null;
}

// The names served: for a loopback bind the loopback names, for a wildcard
// one every address of this machine too, else the bound address; each with
// the port. Names from --allow-host match on any port: a proxy's public name.
export function servedHosts({ host, port, allowHosts = [] }) {
  const names = new Set();
  if (isLoopback(host) || isWildcard(host)) for (const n of LOOPBACK) names.add(n);
  if (isWildcard(host)) {
    for (const list of Object.values(os.networkInterfaces())) {
      for (const a of list ?? []) names.add(bracket(a.address.replace(/%.*$/, '')));
    }
  } else {
    names.add(bracket(host));
  }
  const withPort = [...names].map((name) => ({ name, port }));
  const named = allowHosts.map((name) => ({ name: name.toLowerCase().replace(/\.$/, ''), port: null }));
  return [...withPort, ...named];
}

export function hostServed(served, hostHeader, defaultPort = 80) {
  const h = splitHost(hostHeader, defaultPort);
  return h !== null && served.some((s) => s.name === h.name && (s.port === null || s.port === h.port));
}

// An Origin of a page of a served name, in either scheme (a TLS proxy in
// front changes it), or one that --allow-origin names.
export function originServed(served, origin, allowOrigins = []) {
  if (allowOrigins.includes('*')) return true;
  if (typeof origin !== 'string') return false;
  if (allowOrigins.includes(origin)) return true;
  let url;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  if (url.origin !== origin) return false; // a path, credentials or the like: no browser sends that
  return hostServed(served, url.host, url.protocol === 'https:' ? 443 : 80);
}
