// The games being played: the one place where a game starts, where a page
// takes one back, and where one ends, with its reason. Events: 'start'
// ({session, who, pid, size}) and 'end' ({session, who, status, reason,
// duration, stderr}), for the log and for whatever else counts games.
import { EventEmitter } from 'node:events';

import { CLOSE, LANGS, MSG } from '../public/protocol.js';
import { newToken } from './admission.mjs';
import { Game } from './game.mjs';
import { newRecordingId } from './recordings.mjs';
import { Session } from './session.mjs';
import { MESSAGES } from './words.mjs';

export class Games extends EventEmitter {
  constructor({ options, admission, recordings, say }) {
    super();
    this.options = options;
    this.admission = admission;
    this.recordings = recordings;
    this.say = say;
    this.nextId = 1;
  }

  refuse(ws, who, reason, said, code = CLOSE.later) {
    this.say({ event: 'refused', ...who, reason });
    // A page refused for a restart tries again, and finds the next server.
    const restarting = reason === 'draining' ? true : undefined;
    ws.send(JSON.stringify({ type: MSG.refused, ...said, restarting }));
    ws.close(code, reason);
  }

  // A page come back for its game. One without the token, or too late, is
  // told there is no such game; it can start another. A game started
  // without a grace time is never taken back, not even while its old
  // socket's close is on its way (a reload); each goes by the grace time it
  // started with, whatever a reload of the options said since.
  comeBack(ws, who, token, overLimit) {
    ws.on('error', () => {});
    if (overLimit) return this.refuse(ws, who, 'connections', MESSAGES.connections);
    const session = this.admission.session(token);
    if (!(session?.graceMs > 0)) {
      this.say({ event: 'gone', ...who });
      ws.send(JSON.stringify({ type: MSG.gone }));
      return ws.close(CLOSE.done, 'no such game');
    }
    // Each redraws the whole screen: past their rate a page is told to try
    // again in a moment (it does, with its grace time still running).
    if (!session.reshapes.take()) return this.refuse(ws, who, 'resumes', MESSAGES.resumes);
    this.say({ event: 'resume', ...who, session: session.id });
    session.attach(ws, { resume: true });
    // Back during a restart: told once it has its screen again.
    if (this.admission.draining) session.once('back', () => session.tell(this.restarting()));
  }

  open(ws, who, size, askedToken, overLimit, lang = null) {
    ws.on('error', () => {});
    if (overLimit) return this.refuse(ws, who, 'connections', MESSAGES.connections);
    const token = askedToken ?? newToken();
    let gone = false;
    ws.once('close', () => {
      gone = true;
    });
    // Counted from now, while the game starts, so a burst cannot pass the caps.
    const answer = this.admission.admit(who, token);
    // A worker's is its primary's answer, a moment later (cluster.mjs).
    if (answer instanceof Promise) return answer.then((a) => this.admitted(ws, who, size, token, lang, a, () => gone));
    return this.admitted(ws, who, size, token, lang, answer, () => gone);
  }

  // `gone()`: whether the page has closed its socket meanwhile.
  admitted(ws, who, size, token, lang, { slot, refused }, gone) {
    if (refused) return this.refuse(ws, who, refused.reason, refused.said, refused.code);
    if (gone()) return this.admission.release(slot);
    const { options, recordings } = this;
    // The recording is the page's alone: its id goes to this socket only.
    const recording = recordings.enabled ? newRecordingId() : undefined;
    const keep = recording && ((file) => recordings.keep(recording, file, who.addr));
    const recordTo = recording && recordings.livePath(recording);
    const recordMax = options.maxRecordingBytes;
    Game.start({ binary: options.game, notices: options.notices, ...size, keep, recordMax, recordTo, lang }).then(
      (game) => {
        if (gone()) {
          game.on('exit', () => this.admission.release(slot));
          return game.stop();
        }
        const session = new Session(game, {
          id: slot.id ?? this.nextId++,
          who,
          size,
          idleMs: options.idleMs,
          graceMs: options.graceMs,
          token,
          lang: lang ?? LANGS[0],
          recording,
          recordingCut: () => recordings.isCut(recording),
        });
        slot.session = session;
        this.emit('start', { session, who, pid: game.pid, size });
        session.on('away', () => this.say({ event: 'away', ...who, session: session.id }));
        session.on('end', (e) => {
          this.admission.release(slot);
          this.emit('end', { session, who, ...e });
          slot.done?.();
        });
        session.attach(ws);
      },
      (e) => {
        this.admission.release(slot);
        this.say({ event: 'failed', ...who, error: e.code ?? e.message, detail: e.code ? e.message : undefined });
        if (!gone()) this.refuse(ws, who, 'failed', MESSAGES.failed, CLOSE.failed);
      },
    );
  }

  // Ends every game (hang-up, then kill); resolves once all have ended.
  close() {
    const left = [...this.admission.slots]
      .filter((s) => s.session)
      .map(
        (s) =>
          new Promise((resolve) => {
            s.done = resolve;
            s.session.end('shutdown');
          }),
      );
    return Promise.all(left);
  }
}
