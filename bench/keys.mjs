// A bench's player's keys, as the page sends them: the kitty keyboard
// protocol's presses and releases.
import { sleep } from '../web/test/helpers.mjs';

export const press = (p, code, mods = 1) => p.send(`\x1b[${code};${mods}u`);
export const release = (p, code, mods = 1) => p.send(`\x1b[${code};${mods}:3u`);
export const tap = async (p, ch) => {
  press(p, ch.codePointAt(0));
  await sleep(20);
  release(p, ch.codePointAt(0));
};
export const typeLine = async (p, text) => {
  for (const ch of text) await tap(p, ch);
  await tap(p, '\r');
};
