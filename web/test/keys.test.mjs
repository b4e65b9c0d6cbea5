// The page's key bytes under the flags the game pushes: 11 while it plays
// (disambiguate, event types, all keys as escape codes), 1 while it reads a
// line, none before it starts.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { encode, gameKey, PRESS, RELEASE, REPEAT, typeText } from '../public/keys.js';

const ev = (code, key, mods = '') => ({
  code,
  key,
  shiftKey: mods.includes('S'),
  ctrlKey: mods.includes('C'),
  altKey: mods.includes('A'),
  metaKey: mods.includes('M'),
});
const E = '\x1b[';

test('a key event: its bytes pressed, repeated and released, by flags', () => {
  // [what, event, flags, press, repeat, release]
  const cases = [
    ['W', ev('KeyW', 'w'), 11, `${E}119u`, `${E}119;1:2u`, `${E}119;1:3u`],
    ['W through an input method', ev('KeyW', 'Process'), 11, `${E}119u`, `${E}119;1:2u`, `${E}119;1:3u`],
    ['Shift+W', ev('KeyW', 'W', 'S'), 11, `${E}119;2u`, `${E}119;2:2u`, `${E}119;2:3u`],
    ['Ctrl+Z', ev('KeyZ', 'z', 'C'), 11, `${E}122;5u`, `${E}122;5:2u`, `${E}122;5:3u`],
    ['Alt+W is Ctrl+W', ev('KeyW', 'w', 'A'), 11, `${E}119;5u`, `${E}119;5:2u`, `${E}119;5:3u`],
    ['Alt+T is Ctrl+T', ev('KeyT', 't', 'A'), 11, `${E}116;5u`, `${E}116;5:2u`, `${E}116;5:3u`],
    ['Alt+E stays Alt', ev('KeyE', 'e', 'A'), 11, `${E}101;3u`, `${E}101;3:2u`, `${E}101;3:3u`],
    ['Enter', ev('Enter', 'Enter'), 11, `${E}13u`, `${E}13;1:2u`, `${E}13;1:3u`],
    ['Backspace', ev('Backspace', 'Process'), 11, `${E}127u`, `${E}127;1:2u`, `${E}127;1:3u`],
    ['keypad 7', ev('Numpad7', '7'), 11, `${E}57406u`, `${E}57406;1:2u`, `${E}57406;1:3u`],
    // The game infers "3" from Shift with the 3: the text says "#".
    ['Shift+3', ev('Digit3', '#', 'S'), 11, `${E}51;2;35u`, `${E}51;2:2;35u`, `${E}51;2:3u`],
    [
      'Shift+3 through an input method',
      ev('Digit3', 'Process', 'S'),
      11,
      `${E}51;2;35u`,
      `${E}51;2:2;35u`,
      `${E}51;2:3u`,
    ],
    [
      'a layout whose key types another letter',
      ev('KeyQ', 'a'),
      11,
      `${E}113;1;97u`,
      `${E}113;1:2;97u`,
      `${E}113;1:3u`,
    ],
    ['W at a line', ev('KeyW', 'w'), 1, 'w', 'w', ''],
    ['% at a line through an input method', ev('Digit5', 'Process', 'S'), 1, '%', '%', ''],
    ['Ctrl+E at a line', ev('KeyE', 'e', 'C'), 1, `${E}101;5u`, `${E}101;5u`, ''],
    ['Enter at a line', ev('Enter', 'Enter'), 1, '\r', '\r', ''],
    ['Ctrl+C before the game pushes flags', ev('KeyC', 'c', 'C'), 0, '\x03', '\x03', ''],
    ['Alt+D before the game pushes flags', ev('KeyD', 'd', 'A'), 0, '\x04', '\x04', ''],
    ['Backspace before the game pushes flags', ev('Backspace', 'Backspace'), 0, '\x7f', '\x7f', ''],
  ];
  for (const [what, e, flags, press, repeat, release] of cases) {
    const k = gameKey(e);
    assert.deepEqual(
      [encode(k, PRESS, flags), encode(k, REPEAT, flags), encode(k, RELEASE, flags)],
      [press, repeat, release],
      what,
    );
  }
});

test("keys that are not the game's stay the browser's", () => {
  for (const e of [
    ev('Space', ' '),
    ev('ArrowUp', 'ArrowUp'),
    ev('Escape', 'Escape'),
    ev('Comma', ','),
    ev('ShiftLeft', 'Shift'),
    ev('KeyV', 'v', 'M'),
    ev('', 'Unidentified'),
  ]) {
    assert.equal(gameKey(e), null, e.code || e.key);
  }
});

test('typed text goes as presses with their releases while the game plays, as it is at a line', () => {
  assert.equal(
    typeText('aK#中\r', 11),
    `${E}97u${E}97;1:3u${E}107;2u${E}107;2:3u${E}51;2;35u${E}51;2:3u中${E}13u${E}13;1:3u`,
  );
  // A key typed twice in a row comes up in between.
  assert.equal(typeText('00', 11), `${E}48u${E}48;1:3u${E}48u${E}48;1:3u`);
  assert.equal(typeText(' \x7f\x1b', 11), `${E}32u${E}32;1:3u${E}127u${E}127;1:3u`);
  assert.equal(typeText('/test2-8-3\n', 1), '/test2-8-3\r');
});
