// The host names the server answers for. A page reached under any other
// name (a DNS name rebound to this address, a forged Host) gets 421, and a
// WebSocket must come from a page of one of these names, so no page of
// another site can start or play a game here.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';

const LOOPBACK = ['127.0.0.1', '[::1]', 'localhost'];
const isLoopback = (host) => host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
const isWildcard = (host) => host === '' || host === '0.0.0.0' || host === '::';
const bracket = (addr) => (net.isIPv6(addr) ? `[${addr.toLowerCase()}]` : addr.toLowerCase());

// `host:port` of a Host header or an origin, lowercased, its port a number
// (the scheme's default when absent); null when it is no such thing.
function splitHost(text, defaultPort = 80) {
  if (typeof text !== 'string') return null;
  const m = /^(\[[0-9a-f:.]+\]|[a-z0-9_.-]+)(?::(\d{1,5}))?$/i.exec(text);
  if (!m) return null;
  // A trailing dot makes another name to a browser (its own cookies, its
  // own origin): it is not taken for the name without it.
  const name = m[1].toLowerCase();
  const port = m[2] === undefined ? defaultPort : Number(m[2]);
  return name && port <= 65535 ? { name, port } : null;
}

// The machine's own IPv4 addresses in the kernel's routing table
// (/proc/net/fib_trie): each address line followed by a `/32 host LOCAL` one.
export function localIPv4(fibTrie) {
  const found = new Set();
  let last = null;
  for (const line of fibTrie.split('\n')) {
    const address = /^\s*\|-- (\d+\.\d+\.\d+\.\d+)$/.exec(line)?.[1];
    if (address) last = address;
    else if (last && /^\s*\/32 host LOCAL$/.test(line)) found.add(last);
  }
  return [...found];
}

// And the IPv6 ones (/proc/net/if_inet6: 32 hex digits first on each line).
export function localIPv6(ifInet6) {
  const found = new Set();
  for (const line of ifInet6.split('\n')) {
    const hex = /^([0-9a-f]{32})\s/i.exec(line)?.[1];
    if (hex) found.add(new URL(`http://[${hex.match(/.{4}/g).join(':')}]/`).hostname.slice(1, -1));
  }
  return [...found];
}

const readText = (file) => fs.readFileSync(file, 'utf8');

// This machine's addresses, and where they were read. os.networkInterfaces()
// asks the kernel over a netlink socket, which a sandbox may forbid (the
// unit's RestrictAddressFamilies=): then the kernel's tables under
// /proc/self/net, which the unit's ProcSubset=pid leaves readable. `from` is
// null when neither could be read; `error` says why the first failed.
export function machineAddresses({ interfaces = os.networkInterfaces, read = readText } = {}) {
  try {
    const addresses = Object.values(interfaces())
      .flat()
      .map((a) => a.address.replace(/%.*$/, ''));
    return { addresses, from: 'interfaces' };
  } catch (e) {
    const addresses = [];
    let from = null;
    for (const [file, parse] of [
      ['/proc/self/net/fib_trie', localIPv4],
      ['/proc/self/net/if_inet6', localIPv6], // absent where IPv6 is off
    ]) {
      try {
        addresses.push(...parse(read(file)));
        from = 'proc';
      } catch {
        // the other table may still be there
      }
    }
    return { addresses, from, error: e.message };
  }
}

// The names served: for a loopback bind the loopback names, for a wildcard
// one every address of this machine too, else the bound address; each with
// the port. Names from --allow-host match on any port: a proxy's public name.
// `say` hears how a wildcard bind's addresses were found when the plain way
// failed: with none found, only the loopback and --allow-host names answer.
export function servedHosts({ host, port, allowHosts = [], machine = machineAddresses, say = () => {} }) {
  const names = new Set();
  if (isLoopback(host) || isWildcard(host)) for (const n of LOOPBACK) names.add(n);
  if (isWildcard(host)) {
    const { addresses, from, error } = machine();
    for (const a of addresses) names.add(bracket(a));
    if (from !== 'interfaces') {
      const message =
        from === 'proc'
          ? `the network interfaces cannot be listed (${error}): served the ${addresses.length} address(es) of /proc/self/net`
          : `the network interfaces cannot be listed (${error}), nor read under /proc/self/net: served only the loopback and allow-host names`;
      say({ event: 'addresses', from: from ?? 'none', addresses: addresses.length, error, message });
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
