// A small screen model for the game's output, for tests and benchmarks that
// talk to the server without a browser: cursor moves, clears and text of
// one or two cells, enough to read what a player would see.
const wide = (cp) =>
  (cp >= 0x1100 && cp <= 0x115f) ||
  (cp >= 0x2e80 && cp <= 0xa4cf) ||
  (cp >= 0xac00 && cp <= 0xd7a3) ||
  (cp >= 0xf900 && cp <= 0xfaff) ||
  (cp >= 0xfe30 && cp <= 0xfe4f) ||
  (cp >= 0xff00 && cp <= 0xff60) ||
  (cp >= 0xffe0 && cp <= 0xffe6);

export class Screen {
  constructor(cols = 80, rows = 30) {
    this.decoder = new TextDecoder('utf-8');
    this.pending = '';
    this.resize(cols, rows);
  }

  resize(cols, rows) {
    this.cols = cols;
    this.rows = rows;
    this.cells = Array.from({ length: rows }, () => Array(cols).fill(' '));
    this.row = 0;
    this.col = 0;
  }

  clear() {
    for (const line of this.cells) line.fill(' ');
  }

  put(ch) {
    const w = wide(ch.codePointAt(0)) ? 2 : 1;
    if (this.col + w > this.cols) {
      this.col = 0;
      this.row = Math.min(this.rows - 1, this.row + 1);
    }
    const line = this.cells[this.row];
    line[this.col] = ch;
    if (w === 2 && this.col + 1 < this.cols) line[this.col + 1] = '';
    this.col += w;
  }

  csi(params, final) {
    const n = params.split(';').map((p) => Number.parseInt(p, 10));
    const at = (i, d) => (Number.isFinite(n[i]) && n[i] > 0 ? n[i] : d);
    switch (final) {
      case 'H':
      case 'f':
        this.row = Math.min(this.rows - 1, at(0, 1) - 1);
        this.col = Math.min(this.cols - 1, at(1, 1) - 1);
        break;
      case 'C':
        this.col = Math.min(this.cols - 1, this.col + at(0, 1));
        break;
      case 'D':
        this.col = Math.max(0, this.col - at(0, 1));
        break;
      case 'A':
        this.row = Math.max(0, this.row - at(0, 1));
        break;
      case 'B':
        this.row = Math.min(this.rows - 1, this.row + at(0, 1));
        break;
      case 'G':
        this.col = Math.min(this.cols - 1, at(0, 1) - 1);
        break;
      case 'J':
        if (params === '2' || params === '3') this.clear();
        break;
      case 'K':
        this.cells[this.row].fill(' ', this.col);
        break;
      default:
        break; // colours, modes
    }
  }

  // Feeds bytes; returns the number of synchronized frames that ended.
  feed(bytes) {
    const text = this.pending + this.decoder.decode(bytes, { stream: true });
    this.pending = '';
    let frames = 0;
    let i = 0;
    while (i < text.length) {
      const ch = text[i];
      if (ch === '\x1b' && text[i + 1] === 'c') {
        this.clear(); // a full reset, as before a screen is drawn again
        this.row = this.col = 0;
        i += 2;
        continue;
      }
      if (ch === '\x1b') {
        const m = /^\x1b\[([?>=<]?)([0-9;:]*)([ -/]*)([@-~])/.exec(text.slice(i, i + 64));
        if (!m) {
          if (text.length - i < 64) {
            this.pending = text.slice(i); // an escape cut in two
            break;
          }
          i += 2;
          continue;
        }
        if (m[1] === '') this.csi(m[2], m[4]);
        else if (m[1] === '?' && m[2] === '2026' && m[4] === 'l') frames++;
        else if (m[1] === '?' && m[2] === '1049') this.clear();
        i += m[0].length;
        continue;
      }
      if (ch === '\r') this.col = 0;
      else if (ch === '\n') this.row = Math.min(this.rows - 1, this.row + 1);
      else if (ch === '\b') this.col = Math.max(0, this.col - 1);
      else if (ch >= ' ') {
        const cp = text.codePointAt(i);
        const s = String.fromCodePoint(cp);
        this.put(s);
        i += s.length;
        continue;
      }
      i++;
    }
    return frames;
  }

  lines() {
    return this.cells.map((line) => line.join('').trimEnd());
  }

  text() {
    return this.lines().join('\n');
  }

  // Row and cell column of the first occurrence of `glyph`, or null.
  find(glyph) {
    for (let r = 0; r < this.rows; ++r) {
      const c = this.cells[r].indexOf(glyph);
      if (c >= 0) return { row: r, col: c };
    }
    return null;
  }
}
