// A player's name as the board keeps it: at most NAME_COLUMNS terminal
// columns, none of the characters that would hide, reorder or break what is
// shown around it.

export const NAME_COLUMNS = 16;

// Controls (C0, DEL, C1), the line and paragraph separators, and the bidi
// marks, embeddings, overrides and isolates: a name holding U+202E would
// turn the rest of its row around.
const UNSHOWN = /[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/gu;
const LONE_SURROGATE = /[\ud800-\udfff]/u; // with the u flag only unpaired halves match

// Two columns: the East Asian wide and fullwidth blocks (as terminals count
// them; ambiguous ones take one) and the emoji shown as pictures.
const WIDE = [
  [0x1100, 0x115f],
  [0x231a, 0x231b],
  [0x2329, 0x232a],
  [0x2e80, 0x303e],
  [0x3041, 0x33ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xa000, 0xa4cf],
  [0xa960, 0xa97f],
  [0xac00, 0xd7a3],
  [0xf900, 0xfaff],
  [0xfe10, 0xfe19],
  [0xfe30, 0xfe6f],
  [0xff00, 0xff60],
  [0xffe0, 0xffe6],
  [0x1f300, 0x1f64f],
  [0x1f900, 0x1f9ff],
  [0x20000, 0x2fffd],
  [0x30000, 0x3fffd],
];
const ZERO = /^[\p{Mn}\p{Me}\p{Cf}]$/u;
const PICTURE = /^\p{Emoji_Presentation}$/u;

export function columnsOf(ch) {
  const cp = ch.codePointAt(0);
  if (ZERO.test(ch)) return 0;
  if (PICTURE.test(ch)) return 2;
  for (const [lo, hi] of WIDE) if (cp >= lo && cp <= hi) return 2;
  return 1;
}

export function nameColumns(s) {
  let n = 0;
  for (const ch of s) n += columnsOf(ch);
  return n;
}

const graphemes = new Intl.Segmenter('en', { granularity: 'grapheme' });

// The name to keep, or null when none is left: NFC, line ends and tabs as
// blanks, what cannot be shown taken out, blanks run together and trimmed, cut to NAME_COLUMNS at a
// whole character.
export function cleanName(s) {
  if (typeof s !== 'string' || LONE_SURROGATE.test(s)) return null;
  const text = s
    .normalize('NFC')
    .replace(/[\t\n\v\f\r]/g, ' ')
    .replace(UNSHOWN, '')
    .replace(/\s+/gu, ' ')
    .trim();
  let out = '';
  let width = 0;
  for (const { segment } of graphemes.segment(text)) {
    const w = nameColumns(segment);
    if (width + w > NAME_COLUMNS) break;
    out += segment;
    width += w;
  }
  out = out.trimEnd();
  return out === '' ? null : out;
}
