// The player's switch "允许观看": off unless the player turns it on, and
// kept in this browser. The server is told at each connection to the game
// and at each change; it lists the game at /watch once past its login, and
// tells this page how many watch and the game's watch address.
import { fmt, N_, t } from '/i18n.js';
import { MSG } from '/protocol.js';

const KEY = 'mzq.watch';
const SAY = {
  // TRANSLATORS: %s is how many people watch the game now.
  watchers: N_('%s 人在看'),
  link: N_('观看链接'),
};

function kept() {
  try {
    return localStorage.getItem(KEY) === '1';
  } catch {
    return false;
  }
}

export class WatchSwitch {
  // `send(msg)`: to the game's server, when a game is live.
  constructor(send) {
    this.send = send;
    const box = document.createElement('span');
    box.id = 'watch-box';
    const label = document.createElement('label');
    label.title = N_(
      '打开后,登录之后的这一局列在观看大厅(/watch),谁都可以观看;关掉即刻请走所有观看的人。游戏结束时开着,观看的人也能下载这一局的录像(含存档码)。',
    );
    this.input = document.createElement('input');
    this.input.type = 'checkbox';
    this.input.id = 'watch-switch';
    this.input.checked = kept();
    label.append(this.input, N_('允许观看')); // translated with the page's own texts
    this.count = document.createElement('span');
    this.count.id = 'watchers';
    this.link = document.createElement('a');
    this.link.id = 'watch-link';
    this.link.target = '_blank';
    this.link.rel = 'noopener';
    this.link.hidden = true;
    box.append(label, this.count, this.link);
    this.box = box;
    box.hidden = true;
    this.input.addEventListener('change', () => {
      try {
        localStorage.setItem(KEY, this.input.checked ? '1' : '0');
      } catch {
        // this game still goes by it
      }
      this.tell();
      this.show(0, null);
    });
    this.show(0, null);
  }

  // The game is live (new, or come back to): it is told the switch again.
  tell() {
    this.send({ type: MSG.watch, on: this.input.checked });
  }

  // {n, id} from the server.
  told(msg) {
    this.show(Number(msg.n) || 0, typeof msg.id === 'string' ? msg.id : null);
  }

  show(n, id) {
    const on = this.input.checked;
    this.count.textContent = on && id ? fmt(t(SAY.watchers), n) : '';
    this.link.hidden = !(on && id);
    if (on && id) {
      this.link.href = `/watch/${encodeURIComponent(id)}`;
      this.link.textContent = t(SAY.link);
    }
  }

  // The link's state (link.js): shown while there is a game to watch, so
  // that a game's end or its refusal leaves the controls as they were.
  linkState(state) {
    this.box.hidden = state === 'connecting' || state === 'ended';
    if (state !== 'live' && state !== 'shaky') this.show(0, null);
  }
}
