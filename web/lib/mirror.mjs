// The game's screen as its page shows it, kept on the server so that a page
// that comes back can be given it: a headless xterm.js fed with every byte
// the game writes, and serialized into the bytes that draw it again on a
// fresh terminal of its size. It must parse as the page's does: package.json
// pins @xterm/headless 6.1.0-beta.336, built from the same commit as the
// page's @xterm/xterm 6.1.0-beta.338 (their numbers differ, their code not);
// move them together.
import headless from '@xterm/headless';
import serialize from '@xterm/addon-serialize';

const { Terminal } = headless;
const { SerializeAddon } = serialize;

export class Mirror {
  constructor(cols, rows) {
    this.term = new Terminal({ cols, rows, scrollback: 0, vtExtensions: { kittyKeyboard: true } });
    this.serializer = new SerializeAddon();
    this.term.loadAddon(this.serializer);
  }

  get cols() {
    return this.term.cols;
  }

  get rows() {
    return this.term.rows;
  }

  write(bytes) {
    this.term.write(bytes);
  }

  // xterm.js parses what it is given later, and a resize would come ahead of
  // the bytes written before it: it waits for them.
  resize(cols, rows) {
    this.term.write('', () => this.term.resize(cols, rows));
  }

  // Resolves, once every byte written before the call is parsed, with
  // {cols, rows, screen}: the size of the terminal and what redraws it on
  // a terminal of that size, whatever that one showed before.
  snapshot() {
    return new Promise((resolve) => {
      this.term.write('', () => resolve({ cols: this.term.cols, rows: this.term.rows, screen: this.state() }));
    });
  }

  // The serializer writes the cells, the cursor, its colours and the modes;
  // the keyboard flags the game pushed (they decide what the page's keys
  // send) and a frame still being drawn are added here.
  state() {
    let out = `\x1bc${this.serializer.serialize()}`;
    // Not in xterm.js's public API: the version is pinned with the page's.
    const flags = this.term._core?.coreService?.kittyKeyboard?.flags ?? 0;
    if (flags) out += `\x1b[>${flags}u`;
    if (this.term.modes.synchronizedOutputMode) out += '\x1b[?2026h';
    return out;
  }

  dispose() {
    this.term.dispose();
  }
}
