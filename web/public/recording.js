// "下载录像": the recording of the game just played and its asciicast, once
// that game has ended. The server tells this page, and no other, where they
// are; each is fetched here and saved under a name with the game's time, so
// that what went wrong (too late, too busy) is said on the page.

import { N_, fmt, t, told } from '/i18n.js';

const NAMES = { rec: N_('录像'), cast: 'asciicast' };

const two = (n) => String(n).padStart(2, '0');
const stamp = (d) =>
  `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;

// What a failed download says: the server's words in the page's language,
// or the text of an answer that is not the server's own (a proxy's).
async function failure(res) {
  const text = (await res.text()).trim();
  if (!/^application\/json\b/.test(res.headers.get('Content-Type') ?? '')) return text;
  try {
    return told(JSON.parse(text), '');
  } catch {
    return '';
  }
}

// `box` holds one button per file; `notice(text)` tells the player.
export class RecordingOffer {
  constructor(box, notice) {
    this.box = box;
    this.notice = notice;
    this.id = null;
    this.ended = null;
    for (const button of box.querySelectorAll('button[data-kind]')) {
      button.addEventListener('click', () => this.download(button.dataset.kind, button));
    }
  }

  // The game that runs now will be recorded under `id`. Its `token` goes
  // with the download, so that a proxy that spreads games over several
  // servers by the token sends it to the server that kept the recording.
  expect(id, token) {
    this.pending = /^[0-9a-f]{32}$/.test(id) ? id : null;
    this.pendingToken = typeof token === 'string' ? token : null;
  }

  // The game has ended: its recording is on offer, in place of the last
  // one. True when there is one. A `cut` one (the game stopped recording at
  // the size cap) is named so, as the server names it.
  gameEnded(cut = false) {
    if (!this.pending) return false;
    this.cut = cut;
    this.id = this.pending;
    this.token = this.pendingToken;
    this.pending = null;
    this.ended = new Date();
    this.box.hidden = false;
    return true;
  }

  // Another game is being played: the last one's is no longer offered.
  withdraw() {
    if (!this.id) return;
    this.id = null;
    this.box.hidden = true;
  }

  async download(kind, button) {
    if (!this.id || !NAMES[kind]) return;
    button.disabled = true;
    this.notice(kind === 'cast' ? t('正在生成 asciicast……') : t('正在下载录像……'));
    try {
      const query = this.token ? `?token=${encodeURIComponent(this.token)}` : '';
      const res = await fetch(`/recording/${this.id}.${kind}${query}`, { cache: 'no-store', credentials: 'omit' });
      if (!res.ok) {
        this.notice((await failure(res)) || fmt(t('%s下载失败(%s)。'), t(NAMES[kind]), res.status));
        return;
      }
      const url = URL.createObjectURL(await res.blob());
      const a = document.createElement('a');
      a.href = url;
      a.download = `mzq-${stamp(this.ended)}${this.cut ? '-cut' : ''}.${kind}`;
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      this.notice(fmt(t('%s已下载:%s'), t(NAMES[kind]), a.download));
    } catch {
      this.notice(fmt(t('%s下载失败:连不上服务器。'), t(NAMES[kind])));
    } finally {
      button.disabled = false;
    }
  }
}
