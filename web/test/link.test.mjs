// The page's link to its game without a browser: a stand-in WebSocket and
// session storage, and the clock in the test's hand.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

class FakeSocket {
  static made = [];
  constructor(url) {
    this.url = new URL(url);
    this.readyState = 0;
    this.sent = [];
    FakeSocket.made.push(this);
  }
  send(data) {
    this.sent.push(typeof data === 'string' ? JSON.parse(data) : new TextDecoder().decode(data));
  }
  close(code) {
    this.closedWith = code;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  tell(msg) {
    this.onmessage?.({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) });
  }
  bytes(text) {
    this.onmessage?.({ data: new TextEncoder().encode(text).buffer });
  }
  drop(code = 1006) {
    const opened = this.readyState === 1;
    this.readyState = 3;
    this.onclose?.({ code, opened });
  }
  get input() {
    return this.sent.filter((d) => typeof d === 'string');
  }
}

const store = new Map();
globalThis.WebSocket = FakeSocket;
globalThis.sessionStorage = {
  getItem: (k) => store.get(k) ?? null,
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};
const { Link } = await import('../public/link.js');

const enc = (text) => new TextEncoder().encode(text);
const last = () => FakeSocket.made.at(-1);

function newLink() {
  const seen = { states: [], screens: [], resumed: [], controls: [], released: 0 };
  const link = new Link({
    url: ({ token, resume }) => `ws://h/ws?token=${token}${resume ? '&resume=1' : ''}`,
    bytes: (data, isScreen) => seen.screens.push([new TextDecoder().decode(data), isScreen]),
    resumed: (size) => seen.resumed.push(size),
    control: (msg) => seen.controls.push(msg),
    state: (name, why) => seen.states.push(why === undefined ? name : [name, why]),
    releaseKeys: () => {
      seen.released++;
      link.input(enc('R')); // a held key let go as the link drops
    },
  });
  return { link, seen };
}

function live(grace = 60) {
  const { link, seen } = newLink();
  link.start();
  last().open();
  last().tell({ type: 'session', token: link.token, grace });
  return { link, seen };
}

// Time passing as it does for a page that is not busy: the mock's tick runs
// every timer due in it at the tick's end, as a page frozen that long would.
function pass(t, ms) {
  for (let left = ms; left > 0; left -= 10) t.mock.timers.tick(Math.min(10, left));
}

describe("the page's link to its game", () => {
  beforeEach((t) => {
    store.clear();
    FakeSocket.made.length = 0;
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'] });
  });

  test('input the game got is let go; after a drop exactly the rest goes again, merged; none while the page waits', (t) => {
    const { link, seen } = live();
    const first = last();
    assert.match(first.url.searchParams.get('token'), /^[A-Za-z0-9_-]{32}$/);
    assert.equal(first.url.searchParams.get('resume'), null);
    for (const k of ['a', 'bc', 'd']) link.input(enc(k));
    first.tell({ type: 'ack', got: 3 });
    first.drop();
    assert.equal(seen.released, 1);
    assert.deepEqual(seen.states, ['connecting', 'live', 'lost']);
    link.input(enc('x')); // pressed while the page says it is reconnecting

    t.mock.timers.tick(250);
    const again = last();
    assert.notEqual(again, first);
    assert.equal(again.url.searchParams.get('token'), first.url.searchParams.get('token'));
    assert.equal(again.url.searchParams.get('resume'), '1');
    again.open();
    again.tell({ type: 'resumed', got: 3, cols: 70, rows: 31, grace: 60 });
    again.bytes('SCREEN');
    again.bytes('live');
    assert.deepEqual(again.input, ['dR'], 'the d the game never got and the release, once, in one message');
    assert.deepEqual(seen.resumed, [{ cols: 70, rows: 31 }]);
    assert.deepEqual(seen.screens, [
      ['SCREEN', true],
      ['live', false],
    ]);
    assert.equal(seen.states.at(-1), 'live');
    link.input(enc('e'));
    assert.deepEqual(again.input, ['dR', 'e']);
    // Counted on from where it was: with all that came before acknowledged,
    // only the release of this drop goes again.
    again.tell({ type: 'ack', got: 6 });
    again.drop();
    t.mock.timers.tick(250);
    last().open();
    last().tell({ type: 'resumed', got: 6, cols: 70, rows: 31, grace: 60 });
    assert.deepEqual(last().input, ['R']);
  });

  test('tries again with growing waits until the grace time is over, then gives the game up', (t) => {
    const { link, seen } = live(2);
    const lostAt = Date.now();
    last().drop();
    const waits = [];
    let tries = FakeSocket.made.length;
    let waited = 0;
    while (link.state === 'lost' && waited < 60000) {
      t.mock.timers.tick(50);
      waited += 50;
      if (FakeSocket.made.length > tries) {
        waits.push(waited);
        waited = 0;
        tries = FakeSocket.made.length;
        last().drop(); // the network is still away
      }
    }
    assert.deepEqual(waits.slice(0, 6), [250, 500, 1000, 2000, 3000, 3000]);
    const over = Date.now() - lostAt;
    assert.ok(over >= 2000 + 5000 && over <= 2000 + 5000 + 3000, `given up after ${over} ms`);
    assert.deepEqual(seen.states.at(-1), ['ended', 'gone']);
    assert.equal(store.size, 0, 'the token is no more use');
  });

  test('a quiet link: pinged every 2 s; 3 s without a word holds keys back, 5 s gives it up', (t) => {
    const { link, seen } = live();
    const ws = last();
    pass(t, 2000);
    assert.deepEqual(ws.sent.at(-1), { type: 'ping' });
    ws.tell({ type: 'pong' });
    pass(t, 2999);
    assert.equal(link.state, 'live', 'answered');
    link.input(enc('a'));
    pass(t, 1);
    assert.equal(link.state, 'shaky');
    assert.equal(seen.released, 1, 'held keys came up while they still went out');
    link.input(enc('x')); // typed once the page says the link is in trouble
    assert.deepEqual(ws.input, ['a', 'R']);
    ws.tell({ type: 'pong' }); // it was only slow
    assert.equal(link.state, 'live');
    link.input(enc('b'));
    assert.deepEqual(ws.input, ['a', 'R', 'b']);

    pass(t, 4999);
    assert.equal(link.state, 'shaky');
    assert.ok(ws.sent.filter((m) => m.type === 'ping').length >= 3, 'still asking');
    pass(t, 1);
    assert.equal(link.state, 'lost');
    assert.equal(ws.readyState, 3, 'let go');
    assert.equal(seen.released, 2, 'released once per trouble, not again at the drop');
    pass(t, 250);
    last().open();
    last().tell({ type: 'resumed', got: 1, cols: 60, rows: 30, grace: 60 });
    assert.deepEqual(last().input, ['RbR'], 'what the game did not get, once; nothing typed meanwhile');
  });

  test('a page whose own timers ran late waits for its ping to be answered before it judges the link', (t) => {
    const { link, seen } = live();
    const ws = last();
    // The page was busy for 4 s: its ping and its clock of silence run at once.
    t.mock.timers.setTime(Date.now() + 4000);
    t.mock.timers.tick(0);
    assert.equal(link.state, 'live', 'the ping has only now gone out');
    assert.deepEqual(ws.sent.at(-1), { type: 'ping' });
    t.mock.timers.tick(499);
    ws.tell({ type: 'pong' });
    assert.equal(link.state, 'live');
    assert.equal(seen.released, 0, 'no held key let go for a silence the page made');
    // A ping that goes unanswered is still judged: 3 s after the last word.
    pass(t, 3000);
    assert.equal(link.state, 'shaky');
  });

  test('at load the tab goes back to its own game; one that is gone starts a new one, as before', () => {
    store.set('mzq.game', 'K'.repeat(32));
    const { link, seen } = newLink();
    link.start();
    assert.equal(last().url.searchParams.get('token'), 'K'.repeat(32));
    assert.equal(last().url.searchParams.get('resume'), '1');
    last().open();
    last().tell({ type: 'gone' });
    assert.equal(last().url.searchParams.get('resume'), null);
    assert.notEqual(last().url.searchParams.get('token'), 'K'.repeat(32));
    assert.equal(store.get('mzq.game'), last().url.searchParams.get('token'));
    assert.ok(!seen.states.some((s) => s[0] === 'ended'), 'nothing to tell the player');
  });

  test('a new game leaves the old one for good; a start again (a reload) leaves it to be taken back', () => {
    const { link } = live();
    const first = last();
    link.startNew();
    assert.equal(first.closedWith, 4002);
    assert.notEqual(last().url.searchParams.get('token'), first.url.searchParams.get('token'));
    const second = last();
    second.open();
    link.start();
    assert.equal(second.closedWith, undefined);
    assert.equal(last().url.searchParams.get('token'), second.url.searchParams.get('token'));
  });

  test('ends without another try: taken by another page, too fast or too much input, the game over', () => {
    for (const [end, why] of [
      [(ws) => ws.tell({ type: 'taken' }), 'taken'],
      [(ws) => ws.drop(1008), { code: 1008, opened: true }],
      [(ws) => ws.drop(1009), { code: 1009, opened: true }],
      [(ws) => ws.tell({ type: 'end', status: 0 }), 'end'],
    ]) {
      const { link, seen } = live();
      end(last());
      const made = FakeSocket.made.length;
      assert.deepEqual(seen.states.at(-1), ['ended', why]);
      assert.equal(store.size, 0);
      link.input(enc('x'));
      assert.equal(FakeSocket.made.length, made);
    }
  });
});
