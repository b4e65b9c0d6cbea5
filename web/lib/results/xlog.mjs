// The results as a plain text log for others, one line a result, as public
// game servers publish theirs (NetHack's xlogfile): `key=value` fields
// separated by `:`. A value holding `%`, `:`, `=` or a control is written
// with those as %XX (their UTF-8 bytes), so that every line parses back to
// exactly what was written and no name can forge a field or a line.
import { LANGS } from '../../public/protocol.js';
import { cleanName } from './name.mjs';

export const FIELDS = ['level', 'difficulty', 'lang', 'ms', 'name', 'at', 'server', 'recording'];
export const DIFFICULTIES = ['easy', 'normal', 'hard'];
export const LEVELS = 8;

const SPECIAL = /[%:=\x00-\x1f\x7f-\x9f\u2028\u2029]/gu;
const pct = (ch) =>
  [...Buffer.from(ch, 'utf8')].map((b) => `%${b.toString(16).toUpperCase().padStart(2, '0')}`).join('');

export const escapeField = (v) => String(v).toWellFormed().replace(SPECIAL, pct);
const unescapeField = (v) =>
  v.replace(/(?:%[0-9A-Fa-f]{2})+/g, (m) => Buffer.from(m.replace(/%/g, ''), 'hex').toString('utf8'));

const RECORDING_ID = /^[0-9a-f]{32}$/;
const SERVER = /^[\x21-\x7e]{1,100}$/;

// The result checked and in its kept form, or an Error saying what is wrong
// with it. Its `id` comes of what it is: a game's recording may prove
// several clears, and the same clear told twice (a spool read again, a log
// rebuilt) is one result.
export function checkResult(r) {
  const bad = (why) => new Error(`not a result: ${why}`);
  if (r === null || typeof r !== 'object') return bad('not an object');
  const level = Number(r.level);
  if (!Number.isInteger(level) || level < 1 || level > LEVELS) return bad(`level ${r.level}`);
  if (!DIFFICULTIES.includes(r.difficulty)) return bad(`difficulty ${r.difficulty}`);
  if (!LANGS.includes(r.lang)) return bad(`lang ${r.lang}`);
  const ms = Number(r.ms);
  if (!Number.isSafeInteger(ms) || ms < 0) return bad(`ms ${r.ms}`);
  const at = Number(r.at);
  if (!Number.isSafeInteger(at) || at < 0) return bad(`at ${r.at}`);
  const recording = r.recording;
  if (!RECORDING_ID.test(recording)) return bad(`recording ${recording}`);
  const id = `${recording}-${level}-${r.difficulty}-${ms}`;
  if (r.id !== undefined && r.id !== id) return bad(`id ${r.id} is not ${id}`);
  if (!SERVER.test(r.server ?? '')) return bad(`server ${r.server}`);
  const name = cleanName(r.name);
  if (name === null) return bad('no name');
  return { id, level, difficulty: r.difficulty, lang: r.lang, ms, name, at, server: r.server, recording };
}

export function formatLine(result) {
  return FIELDS.map((k) => `${k}=${escapeField(result[k])}`).join(':');
}

// A line of the log as a result, or an Error. Fields it does not know are
// left aside (a log may carry more than this server writes).
export function parseLine(line) {
  const fields = {};
  for (const part of line.replace(/\r?\n$/, '').split(':')) {
    const eq = part.indexOf('=');
    if (eq <= 0) return new Error(`not key=value: '${part.slice(0, 40)}'`);
    const key = part.slice(0, eq);
    if (Object.hasOwn(fields, key)) return new Error(`${key} twice`);
    fields[key] = unescapeField(part.slice(eq + 1));
  }
  for (const k of FIELDS) if (!Object.hasOwn(fields, k)) return new Error(`no ${k}`);
  // The numbers as the log writes them, digits only.
  for (const k of ['level', 'ms', 'at']) if (!/^\d+$/.test(fields[k])) return new Error(`${k} is not a number`);
  const result = checkResult(fields);
  if (result instanceof Error) return result;
  // A name that cleaning changed was not written by this server.
  if (result.name !== fields.name) return new Error('name not as this server writes it');
  return result;
}
