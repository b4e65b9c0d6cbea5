// What the game tells the server of itself: one line per event in
// `browser.events` in its folder, `<ms> <name> key=value...`, the same lines
// a replay of its recording prints with --events. Every reader of a game's
// state (the metrics, the results, the lobby) takes these, never the screen,
// whose words change with the edition.
import fs from 'node:fs';

export const EVENTS_NOTE = 'browser.events';

// A line longer than any event is not one: it is dropped, and with it what
// the file holds up to its next line end.
const MAX_LINE = 512;
const WORD = /^[a-z][a-z0-9-]*$/;
const VALUE = /^[A-Za-z0-9_-]+$/;

// `{ ms, name, fields }` from one line, or null for a line that is not an event.
export function parseEvent(line) {
  const words = line.split(' ');
  if (words.length < 2 || !/^\d{1,15}$/.test(words[0]) || !WORD.test(words[1])) return null;
  const fields = {};
  for (const word of words.slice(2)) {
    const eq = word.indexOf('=');
    if (eq <= 0) return null;
    const key = word.slice(0, eq);
    const value = word.slice(eq + 1);
    if (!WORD.test(key) || !VALUE.test(value) || Object.hasOwn(fields, key)) return null;
    fields[key] = value;
  }
  return { ms: Number(words[0]), name: words[1], fields };
}

// Where the player is after an event: `{ at, level?, chapter?, difficulty? }`,
// `at` one of login, hub, chapter, level, shop, achievements, control,
// command, notice, end; `riding` in level 8's ride. A level's end keeps
// `at` (its closing text is the level's still); a save moves nobody.
const PLACES = new Set(['hub', 'chapter', 'shop', 'achievements', 'control', 'command', 'notice', 'end']);
export function place(where, event) {
  const f = event.fields;
  if (event.name === 'enter') {
    return { at: 'level', chapter: Number(f.chapter), level: Number(f.level), difficulty: f.difficulty };
  }
  if (event.name === 'ride' && where.at === 'level') return { ...where, riding: true };
  if (event.name === 'clear' || event.name === 'fail') {
    const { riding: _, ...closing } = where; // its closing text is no ride
    return closing;
  }
  if (event.name === 'chapter') return { at: 'chapter', chapter: Number(f.chapter) };
  if (event.name === 'login') return { at: 'hub' };
  if (PLACES.has(event.name)) return { at: event.name };
  return where;
}

// Reads the lines appended to a file since the last read: whole lines only,
// each once, in order. The game appends each line with one write, so a read
// may end inside a line only while it is being written.
export class EventsTail {
  constructor(file) {
    this.file = file;
    this.offset = 0;
    this.rest = '';
    this.skipping = false;
  }

  // The events read now (possibly none); never throws.
  read() {
    let fd;
    const out = [];
    try {
      fd = fs.openSync(this.file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    } catch {
      return out;
    }
    try {
      const buf = Buffer.alloc(4096);
      for (;;) {
        const n = fs.readSync(fd, buf, 0, buf.length, this.offset);
        if (n <= 0) break;
        this.offset += n;
        this.take(buf.toString('latin1', 0, n), out);
      }
    } catch {
      // gone meanwhile: the game's folder goes with it
    } finally {
      fs.closeSync(fd);
    }
    return out;
  }

  take(text, out) {
    let from = 0;
    for (;;) {
      const nl = text.indexOf('\n', from);
      if (nl < 0) break;
      const line = this.rest + text.slice(from, nl);
      this.rest = '';
      from = nl + 1;
      if (this.skipping) this.skipping = false;
      else if (line.length <= MAX_LINE) {
        const event = parseEvent(line);
        if (event) out.push(event);
      }
    }
    if (!this.skipping) this.rest += text.slice(from);
    if (this.rest.length > MAX_LINE) {
      this.rest = '';
      this.skipping = true;
    }
  }
}
