// What the page and the server must agree on, in one place: both import it
// (the page as /protocol.js, the server from web/public/).

import { LANGUAGES } from './languages.js';

// The terminal sizes a game is played at; a page's size is clamped to them.
export const TERMINAL = { cols: [20, 300], rows: [10, 120] };

// Bytes of input the page puts in one message, and the largest message the
// server takes (room for the input's JSON neighbours); a larger one ends the
// connection with CLOSE.tooBig.
export const MAX_INPUT = 2048;
export const MAX_MESSAGE = 2 * MAX_INPUT;

// The server pings each page this often: under the minute a proxy commonly
// allows a quiet connection. A page with a live game asks far more often
// (link.js), to see a dead link within seconds; the server answers at once.
export const PING_MS = 20000;

export const CLOSE = {
  done: 1000, // the game is over, or there is none to take back
  tooFast: 1008, // input past its rate
  tooBig: 1009, // a message past MAX_MESSAGE
  failed: 1011, // the game could not start
  later: 1013, // refused for now: full, or past a limit
  taken: 4001, // another page took the game over
  left: 4002, // the page left its game for good (a new one in another language): no grace
};

// The JSON messages' types. From the page: resize {cols, rows}, ping. From
// the server: session {token, grace} first on a new game; resumed {got, cols,
// rows, grace} first on a game taken back, then one binary frame that draws
// its screen; ack {got}; pong; code {code, at} (at: when the game saved it, ms since
// the epoch); login {at}; open {url}; recording {id}; end {status, signal,
// reason, cut (the recording stopped at its size cap)}; taken; gone; refused
// {text, args, restarting} (the words to show: a catalogue id, the
// Simplified text with a %s for each of args, which the page translates; a
// recording's answer that the page shows is such words too, as JSON);
// restarting {drain} (the server takes no new game
// and stops within `drain` seconds: a game goes on until then, and a new
// one is found on whichever server the address leads to next); level {n,
// what (enter, clear or fail), chapter, level, difficulty, ms (from
// entering, for clear and fail), how (for fail: lost or quit), proved
// (once known)}, the game's nth, told again to a page that comes back;
// proved {n, ok}: whether the nth, a clear, was proved by its recording.
// From the page also: name {name}, the player's name for the results.
// Watching (watch.mjs): the player's page sends watch {on}, and is told
// watchers {n, id (the game's watch id, while it can be watched)}. A
// spectator's socket (/watch/ID) is told watching {cols, rows, lang}
// first, then one binary frame that draws the screen, then the game's
// bytes; resized {cols, rows} in their stream where the player's size
// changed; end {status, signal, reason, recording, cut} (the recording's id
// only if watching was allowed at the end); unwatched (the player turned
// watching off); refused {text, args}; pong. Whatever else it sends is
// dropped.
export const MSG = Object.freeze({
  resize: 'resize',
  ping: 'ping',
  session: 'session',
  resumed: 'resumed',
  ack: 'ack',
  pong: 'pong',
  code: 'code',
  login: 'login',
  open: 'open',
  recording: 'recording',
  end: 'end',
  taken: 'taken',
  gone: 'gone',
  refused: 'refused',
  restarting: 'restarting',
  level: 'level',
  proved: 'proved',
  name: 'name',
  watch: 'watch',
  watchers: 'watchers',
  watching: 'watching',
  resized: 'resized',
  unwatched: 'unwatched',
});

// The game's languages (its --lang), and a browser's language tag as one of
// them, or null: the language of the longest locale prefix it starts with
// (zh-TW, zh-HK, zh-MO and zh-Hant give Traditional Chinese, other zh
// Simplified, en English), as po/languages.tsv says.
export const LANGS = LANGUAGES.map((l) => l.code);
export function langOf(tag) {
  const t = String(tag).toLowerCase();
  let found = null;
  let longest = 0;
  for (const { code, locales } of LANGUAGES) {
    for (const prefix of locales) {
      const whole = !/\w/.test(t.charAt(prefix.length)); // the prefix ends a word of the tag
      if (prefix.length > longest && t.startsWith(prefix) && whole) {
        found = code;
        longest = prefix.length;
      }
    }
  }
  return found;
}

// The game's exit status for a recording that does not replay to its end
// (the replay left the recorded game's track).
export const REPLAY_MISFIT = 3;
