// Input for the game, whatever the player has: the keyboard taken by physical
// key (an input method left on cannot hold a key back or send it late), the
// on-screen pad of a touch screen, and the phone's own keyboard. Every game
// key goes out as a press when it goes down and a release when it comes up.
import { encode, gameKey, PRESS, RELEASE, REPEAT, typeText } from '/keys.js';

// A pad key held repeats as a keyboard's does: the browsers' usual delay,
// then about 30 a second.
const REPEAT_DELAY_MS = 500;
const REPEAT_EVERY_MS = 33;

// The flags the game pushed, kept by xterm.js. It has no public getter; the
// version is pinned in package.json, and the browser tests ride on this.
const kittyFlags = (term) => term._core?.coreService?.kittyKeyboard?.flags ?? 0;

export class Input {
  // `send(text)` writes to the game; `onKey()` tells the page a key went in;
  // `open()` says whether keys go to the game now (a key pressed while they
  // do not is not held either, so its release is not sent alone).
  // xterm.js's own sequences go through `write`, in order with the keys.
  constructor(term, send, onKey = () => {}, open = () => true) {
    this.term = term;
    this.out = send;
    this.open = open;
    this.repeats = new Map(); // held id -> its repeat timer
    this.pending = '';
    const channel = new MessageChannel();
    channel.port1.onmessage = () => this.flush();
    this.tick = channel.port2;
    this.onKey = onKey;
    this.held = new Map(); // physical key -> the game key sent for it
    this.swallow = false; // the input method's echo of a key already sent
    this.listen();
  }

  flags() {
    return kittyFlags(this.term);
  }

  // What goes out in one turn of the event loop goes in one message: the
  // fingers of a chord land as separate events, and must reach the game
  // together, not one read apart. A posted message runs at once after the
  // events; a timer would wait behind a touch for up to 100 ms in Chromium.
  write(bytes) {
    if (!this.pending) this.tick.postMessage(null);
    this.pending += bytes;
  }

  flush() {
    const bytes = this.pending;
    this.pending = '';
    if (bytes) this.out(bytes);
  }

  send(key, type) {
    const bytes = encode(key, type, this.flags());
    if (bytes) this.write(bytes);
    if (type !== RELEASE) this.onKey();
  }

  // Text that came without key events (xterm.js's own input paths, the
  // phone's keyboard, the code button).
  type(text) {
    const bytes = typeText(text, this.flags());
    if (bytes) this.write(bytes);
    this.onKey();
  }

  releaseAll() {
    for (const id of [...this.held.keys()]) this.up(id);
  }

  // A held key from the pad or elsewhere: `id` names the finger or key.
  // Two holders of one game key (the pad's W and its Ctrl+W, or a finger
  // and the keyboard) are one key to the game: the second repeats it and
  // only the last to lift releases it. A second press with no release
  // between would tell the game that releases are lost.
  // With `repeat`, the key repeats while held (the pad's; the keyboard
  // repeats by itself).
  down(id, key, repeat = false) {
    if (this.held.has(id) || !this.open()) return;
    const again = this.heldKey(key.cp);
    this.held.set(id, key);
    this.send(key, again ? REPEAT : PRESS);
    if (!repeat) return;
    const every = () => {
      // One stream of repeats for a key held twice over.
      const first = [...this.held].find(([, k]) => k.cp === key.cp)?.[0];
      if (first === id || !this.repeats.has(first)) this.send(key, REPEAT);
      this.repeats.set(id, setTimeout(every, REPEAT_EVERY_MS));
    };
    this.repeats.set(id, setTimeout(every, REPEAT_DELAY_MS));
  }

  up(id) {
    clearTimeout(this.repeats.get(id));
    this.repeats.delete(id);
    const key = this.held.get(id);
    if (!key) return;
    this.held.delete(id);
    if (!this.heldKey(key.cp)) this.send(key, RELEASE);
  }

  heldKey(cp) {
    return [...this.held.values()].some((k) => k.cp === cp);
  }

  // The input method's composition for a key the game already has: never
  // delivered. Emptying the textarea ends the composition in Chromium, so
  // nothing of it is committed with the next key.
  cancelComposition() {
    const area = this.term.textarea;
    setTimeout(() => {
      if (area) area.value = '';
    }, 0);
  }

  listen() {
    const area = () => this.term.textarea;
    // Capture on the window: ahead of xterm.js's own listeners on its
    // textarea, which must not see a key the page sends itself.
    window.addEventListener(
      'keydown',
      (ev) => {
        if (ev.target !== area()) return;
        this.swallow = false;
        const key = gameKey({ ...pick(ev), capsLock: ev.getModifierState?.('CapsLock') ?? false });
        if (!key) return;
        ev.preventDefault();
        ev.stopPropagation();
        if (ev.keyCode === 229 || ev.isComposing) {
          this.swallow = true;
          this.cancelComposition();
        }
        const held = this.held.get(ev.code);
        if (held) this.send(held, REPEAT);
        else this.down(ev.code, key);
      },
      true,
    );
    window.addEventListener(
      'keyup',
      (ev) => {
        if (!this.held.has(ev.code)) return;
        ev.preventDefault();
        ev.stopPropagation();
        this.up(ev.code);
      },
      true,
    );
    for (const type of ['compositionstart', 'compositionupdate', 'compositionend', 'beforeinput', 'input']) {
      window.addEventListener(
        type,
        (ev) => {
          if (!this.swallow || ev.target !== area()) return;
          ev.stopPropagation();
          if (ev.cancelable) ev.preventDefault();
          if (type === 'compositionend') this.swallow = false;
          else this.cancelComposition();
        },
        true,
      );
    }
    // Keys held while the page loses the keyboard would never come up.
    window.addEventListener('blur', () => this.releaseAll());
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) this.releaseAll();
    });
  }
}

const pick = (ev) => ({
  code: ev.code,
  key: ev.key,
  shiftKey: ev.shiftKey,
  ctrlKey: ev.ctrlKey,
  altKey: ev.altKey,
  metaKey: ev.metaKey,
});

// The phone's keyboard types into a field of its own: each change of the
// field goes out at once as keys (an Android keyboard gives a page no key
// codes, only the text), Enter as Enter, and the field is emptied after
// each, so it never fills with what was typed long ago. An input method's
// word being composed stays until it is committed: its changes go out as
// they come (a letter, or Backspaces and letters where it rewrites them).
export function phoneKeyboard(form, field, input) {
  let last = '';
  const sync = () => {
    const now = field.value;
    const a = [...last];
    const b = [...now];
    let same = 0;
    while (same < a.length && same < b.length && a[same] === b[same]) ++same;
    const keys = '\x7f'.repeat(a.length - same) + b.slice(same).join('');
    if (keys) input.type(keys);
    last = now;
  };
  const empty = () => {
    field.value = '';
    last = '';
  };
  field.addEventListener('input', (ev) => {
    sync();
    if (!ev.isComposing) empty();
  });
  field.addEventListener('compositionend', () => {
    sync();
    empty();
  });
  field.addEventListener('keydown', (ev) => {
    // An empty field gets no input event for a Backspace.
    if (ev.key === 'Backspace' && field.value === '') input.type('\x7f');
  });
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    sync();
    input.type('\r');
    empty();
  });
}

// The on-screen pad: each button holds its key while a finger (or the
// mouse) is on it, so two fingers make a chord and a held W keeps the
// jetpack up.
export function touchPad(pad, input) {
  const keyOf = (button) =>
    gameKey({
      code: button.dataset.code,
      key: '',
      shiftKey: false,
      ctrlKey: button.dataset.ctrl === '1',
      altKey: false,
      metaKey: false,
    });
  const fingers = new Map(); // touch or pointer id -> its button
  const press = (id, button) => {
    fingers.set(id, button);
    button.classList.add('held');
    input.down(button, keyOf(button), button.matches('.pad-move button, .pad-fire button'));
  };
  const lift = (id) => {
    const button = fingers.get(id);
    if (!button) return;
    fingers.delete(id);
    if ([...fingers.values()].includes(button)) return; // another finger keeps it down
    button.classList.remove('held');
    input.up(button);
  };
  const buttonAt = (target) => target?.closest?.('button[data-code]') ?? null;

  pad.addEventListener(
    'touchstart',
    (ev) => {
      const landed = [...ev.changedTouches].map((t) => [t.identifier, buttonAt(t.target)]).filter(([, b]) => b);
      if (landed.length === 0) return; // the phone keyboard's field
      ev.preventDefault(); // no focus, no keyboard popping up, no mouse emulation, no zoom
      for (const [id, button] of landed) press(`t${id}`, button);
    },
    { passive: false },
  );
  for (const type of ['touchend', 'touchcancel']) {
    pad.addEventListener(type, (ev) => {
      for (const t of ev.changedTouches) lift(`t${t.identifier}`);
    });
  }
  pad.addEventListener('pointerdown', (ev) => {
    const button = buttonAt(ev.target);
    if (ev.pointerType === 'touch' || !button) return;
    ev.preventDefault();
    button.setPointerCapture?.(ev.pointerId);
    press(`p${ev.pointerId}`, button);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    pad.addEventListener(type, (ev) => {
      if (ev.pointerType !== 'touch') lift(`p${ev.pointerId}`);
    });
  }
  pad.addEventListener('contextmenu', (ev) => {
    if (buttonAt(ev.target)) ev.preventDefault(); // a long press is a hold
  });
}
