// Many games at once on loopback, logged in and idle at the hub: bounded in
// count (MZQ_WEB_LOAD_GAMES, 200 by default) and in time.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { alive, events, Player, startServer, until } from './helpers.mjs';

const GAMES = Number(process.env.MZQ_WEB_LOAD_GAMES ?? 200);
const BATCH = 25;

test(`${GAMES} concurrent games log in and idle at the hub`, { timeout: 240000 }, async () => {
  const server = await startServer([
    '--max-sessions',
    String(GAMES),
    '--max-games-per-address',
    String(GAMES),
    '--max-per-address',
    String(2 * GAMES),
  ]);
  const players = [];
  try {
    for (let i = 0; i < GAMES; i += BATCH) {
      const batch = Array.from({ length: Math.min(BATCH, GAMES - i) }, () => new Player(server));
      players.push(...batch);
      await Promise.all(batch.map((p) => p.login(60000)));
    }
    const pids = events(server, 'start').map((e) => Number(e.pid));
    assert.equal(pids.length, GAMES);
    assert.equal(server.sessionFolders().length, GAMES);
    // Idle: nothing ends, and every game still answers a key.
    await new Promise((r) => setTimeout(r, 2000));
    assert.equal(events(server, 'end').length, 0);
    assert.ok(pids.every(alive));
    await Promise.all(
      players.map(async (p) => {
        const before = p.bytes;
        p.send('9');
        await until('an answer', () => p.bytes > before, 30000, 50);
      }),
    );
    await Promise.all(players.map((p) => p.close()));
    await until('every game to end', () => events(server, 'end').length === GAMES, 60000, 100);
    assert.ok(!pids.some(alive));
    assert.equal(server.sessionFolders().length, 0);
  } finally {
    for (const p of players) p.ws.terminate();
    await server.stop();
  }
});
