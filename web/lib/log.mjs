// The server's log: one line per event, `key=value` words. Values come from
// the network and from the game, so every control byte (C0, DEL and C1) is
// written as \xNN and nothing a value holds can forge a line or a word.
const CONTROL = /[\x00-\x1f\x7f-\x9f]/g;
const hex = (ch) => `\\x${ch.charCodeAt(0).toString(16).padStart(2, '0')}`;

export function escapeValue(value) {
  const text = String(value);
  const escaped = text.replace(/\\/g, '\\\\').replace(CONTROL, hex);
  return /[\s"=\\]/.test(text) || escaped !== text ? `"${escaped.replace(/"/g, '\\"')}"` : text;
}

export function logLine(words, at = new Date()) {
  const text = Object.entries(words)
    .filter(([, v]) => v !== undefined && v !== '')
    .map(([k, v]) => `${k}=${escapeValue(v)}`)
    .join(' ');
  return `${at.toISOString()} ${text}`;
}

// The same words as one JSON object a line (--log-format json), for the
// journal and log shippers; JSON escapes the control bytes itself.
export function jsonLine(words, at = new Date()) {
  const kept = Object.entries(words).filter(([, v]) => v !== undefined && v !== '');
  return JSON.stringify({ time: at.toISOString(), ...Object.fromEntries(kept) });
}

// Lines to a stream whose reader may go (a pipe to `head`, a log shipper
// that died): a line that cannot be written is dropped and `dropped()`
// told, never an error that ends the server and every game with it.
export function lineWriter(stream, dropped) {
  let broken = false;
  stream.on('error', () => {
    broken = true;
  });
  return (line) => {
    if (broken || stream.destroyed) return dropped();
    stream.write(`${line}\n`, (e) => {
      if (e) dropped();
    });
  };
}
