#!/usr/bin/env python3
"""Records an edition's own session: the keys of a recorded session
(tests/sessions/NAME.rec) typed into the real game in tmux, in LANG, with
--record, each key once the game waits for it; in level 8's ride (the keys
after 2 and 4), at the moments they came in the recording. Writes
tests/sessions/LANG/NAME.rec; then tests/editions/regenerate.py writes its end.

usage: record.py GAME LANG NAME..."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import recordings  # noqa: E402
import tmux_game  # noqa: E402


def record(lang, name):
    base = recordings.Session(os.path.join(tmux_game.REPO, "tests", "sessions", name + ".rec"))
    out = os.path.join(tmux_game.REPO, "tests", "sessions", lang, name + ".rec")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    g = tmux_game.Game(["--lang", lang, "--record", out], cols=base.cols, rows=base.rows)
    try:
        presses = [k for k in base.keys if k[2] == "press"]
        ride_from = None  # (index in presses, time in the recording, time here)
        for i, (_, at, _, key, text) in enumerate(presses):
            if ride_from is None:
                problem = recordings.wait_blocked(g, 60)
                if problem:
                    sys.exit("%s: %s" % (name, problem))
            else:
                time.sleep(max(0.0, ride_from[2] + (at - ride_from[1]) / 1000 - time.time()))
            tmux_name, literal = recordings.tmux_key(key, text)
            g._tmux("send-keys", "-t", "g", *(["-l", tmux_name] if literal else [tmux_name]))
            if ride_from is None and key == "4" and i > 0 and presses[i - 1][3] == "2":
                ride_from = (i, at, time.time())
        time.sleep(1)
        problem = recordings.wait_blocked(g, 60)
        if problem:
            sys.exit("%s: %s" % (name, problem))
        # The recording must say the game was waiting when it ends: a
        # resize there and back is an entry that changes nothing.
        for cols in (base.cols + 1, base.cols):
            g._tmux("resize-window", "-t", "g", "-x", str(cols), "-y", str(base.rows))
            time.sleep(0.5)
    finally:
        g.close()
    print("%s/%s.rec written" % (lang, name))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip())
    tmux_game.BINARY = os.path.abspath(sys.argv[1])
    tmux_game.REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
    for name in sys.argv[3:]:
        record(sys.argv[2], name)


if __name__ == "__main__":
    main()
