// Close-on-exec for descriptors Node cannot mark itself: those the pty
// binding opens, and those the server was started with. A game then holds
// its own terminal and standard error and nothing else of the server, so no
// program a game starts can reach another player's terminal.
import fs from 'node:fs';
import koffi from 'koffi';

const F_GETFD = 1;
const F_SETFD = 2;
const F_GETFL = 3;
const F_SETFL = 4;
const FD_CLOEXEC = 1;
const O_NONBLOCK = process.platform === 'darwin' ? 0x4 : 0o4000;

const libc = koffi.load(process.platform === 'darwin' ? 'libc.dylib' : 'libc.so.6');
const fcntl = libc.func('int fcntl(int fd, int cmd, ...)');

// Throws when the descriptor cannot be marked: a game must not start then.
export function closeOnExec(fd) {
  const flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, 'int', flags | FD_CLOEXEC) < 0) {
    throw Object.assign(new Error(`cannot mark descriptor ${fd} close-on-exec`), { code: 'EBADF' });
  }
}

// A write that finds the descriptor full fails at once (EAGAIN) instead of
// waiting; throws when it cannot be set.
export function nonBlocking(fd) {
  const flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, 'int', flags | O_NONBLOCK) < 0) {
    throw Object.assign(new Error(`cannot make descriptor ${fd} non-blocking`), { code: 'EBADF' });
  }
}

// Everything above standard error, as the server finds it at start (a pipe
// its parent left open among them). The server keeps them; games do not get them.
export function closeOnExecInherited() {
  let names = [];
  for (const dir of ['/proc/self/fd', '/dev/fd']) {
    try {
      names = fs.readdirSync(dir);
      break;
    } catch {
      // the other one
    }
  }
  for (const name of names) {
    const fd = Number(name);
    if (Number.isInteger(fd) && fd > 2) {
      try {
        closeOnExec(fd);
      } catch {
        // the listing's own descriptor, closed by now
      }
    }
  }
}

// What a game holds of the server's descriptors: its pty's master, the pipe
// of its standard error and its page's connection (measured: 3.0 a game
// over 50 and over 331 games).
const FDS_PER_GAME = 3;
const RLIMIT_NOFILE = process.platform === 'darwin' ? 8 : 7;
koffi.struct('mzq_rlimit', { cur: 'uint64', max: 'uint64' });
const getrlimit = libc.func('int getrlimit(int resource, _Out_ mzq_rlimit *rlim)');

// The limit on descriptors in force, or null where it cannot be read. Node
// raises its soft limit to the hard one as it starts, so a login shell's
// soft 1024 costs nothing; a hard 1024 (`ulimit -n 1024` sets both) refuses
// games past about 330 with EMFILE whatever max-sessions says.
export function descriptorLimit() {
  const now = {};
  return getrlimit(RLIMIT_NOFILE, now) === 0 ? Number(now.cur) : null;
}

// Descriptors open now, the listing's own left out.
export function openDescriptors() {
  for (const dir of ['/proc/self/fd', '/dev/fd']) {
    try {
      return fs.readdirSync(dir).length - 1;
    } catch {
      // the other one
    }
  }
  return 0;
}

// How many games `limit` descriptors leave room for, beside those open now
// and the room a start needs (`spare`).
export const gamesAllowed = (limit, open, spare) => Math.max(0, Math.floor((limit - open - spare) / FDS_PER_GAME));
