#!/usr/bin/env python3
"""The layout holds: the system is called only from platform/, the game's
folders include one another one way, and no global holds a recorded or
replayed session's state (the session is handed to what needs it).

Usage: check_layout.py SOURCE_ROOT    the tree
       check_layout.py --self-test    the checker against a table of lines
Exit status 0 when all holds, 1 with each fault on a line of its own.
"""
import pathlib
import re
import sys

# The C++20 standard library, with the C headers under their <cNAME> names:
# everything else in angle brackets belongs to a system or to a library.
STANDARD = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
cwctype deque exception execution filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map
memory memory_resource mutex new numbers numeric optional ostream queue random ranges ratio
regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version
""".split())

# Which folders each folder may include from ("mzq/" is the generated version header).
ALLOWED = {
    "console": {"console"},
    "platform": {"console", "platform"},
    "state": {"console", "platform", "state"},
    "data": {"data"},
    "levels": {"console", "platform", "state", "data", "levels", "mzq"},
    "hub": {"console", "platform", "state", "data", "levels", "hub", "mzq"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A variable at namespace scope (clang-format leaves those at the line's start;
# members are indented): its type and name. Functions have a parenthesis; a
# constant is no state, so const and constexpr do not match.
GLOBAL = re.compile(r'^(?:(?:static|extern|inline|thread_local)\s+)*'
                    r'([A-Za-z_][\w:<>, ]*?)\s*[*&]?\s*\b([A-Za-z_]\w*)\s*(?:=[^=(]*|\{[^}]*\})?;\s*$')
SESSION_STATE = re.compile(r'(?i)session|recorder|replay|recording|tapping|late_frames|tick_order')


def faults(rel, text):
    """The faults of one file, `rel` its path from the source root."""
    parts = pathlib.PurePosixPath(rel).parts
    folder = parts[0]
    # platform/posix and platform/windows call their systems; the door
    # headers in platform/ itself declare nothing of them.
    calls_system = folder == "platform" and len(parts) > 2
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        g = GLOBAL.match(line)
        if g and not re.match(r"(using|namespace|class|struct|enum|return|constexpr|const)\b|"
                              r"(static|extern|inline) (constexpr|const)\b", line) \
                and SESSION_STATE.search(line):
            found.append(f"{rel}:{number}: a global of session state ({g.group(2)}): "
                         "hand the session to what needs it")
            continue
        m = INCLUDE.match(line)
        if not m:
            continue
        kind, name = m.groups()
        where = f"{rel}:{number}"
        if kind == "<":
            if name not in STANDARD and not calls_system:
                found.append(f"{where}: includes the system header <{name}> outside "
                             "platform/posix or platform/windows")
            continue
        target = name.split("/")[0]
        if "/" in name and target not in ALLOWED[folder]:
            found.append(f'{where}: {folder}/ includes "{name}", from {target}/')
    return found


# (file, line, whether it is a fault)
CASES = [
    ("console/screen.cpp", "#include <vector>", False),
    ("console/screen.cpp", "#include <unistd.h>", True),
    ("hub/notice.cpp", "#include <sys/stat.h>", True),
    ("hub/paths.cpp", "  #  include <windows.h>", True),
    ("levels/case1.cpp", "#include <stdlib.h>", True),  # the C name of <cstdlib>
    ("state/state.cpp", "#include <iconv.h>", True),
    ("platform/platform.h", "#include <termios.h>", True),  # the door has no system type
    ("platform/posix/terminal.cpp", "#include <termios.h>", False),
    ("platform/windows/terminal.cpp", "#include <windows.h>", False),
    ("console/session.cpp", '#include "platform/platform.h"', True),
    ("platform/posix/terminal.cpp", '#include "console/screen.h"', False),
    ("platform/posix/program.cpp", '#include "hub/site.h"', True),
    ("state/state.cpp", '#include "levels/levels.h"', True),
    ("levels/maze.cpp", '#include "hub/screens.h"', True),
    ("hub/main.cpp", '#include "levels/levels.h"', False),
    ("levels/case8.cpp", '#include "mzq/version.h"', False),
    ("console/keys.cpp", '#include "keys.h"', False),
    ("console/session.cpp", "Session* g_session = nullptr;", True),
    ("levels/levels.h", "extern bool level8_late_frames;", True),
    ("hub/entry.cpp", "static std::unique_ptr<Recorder> recorder;", True),
    ("console/console.cpp", "Console* g_console = nullptr;", False),
    ("console/session.h", "  Session* session_ = nullptr;", False),  # a member
    ("console/session.h", "class TerminalReplay : public Session {", False),
    ("hub/replay.cpp", "Headless replay_headless(const RecordingSource& source);", False),
    ("console/replay.h", "struct ReplayEnd {};", False),
    ("console/recording.h", "constexpr int kRecordingFormat = 2;", False),
]


def self_test():
    wrong = [(rel, line) for rel, line, fault in CASES if bool(faults(rel, line)) != fault]
    for rel, line in wrong:
        print(f"check_layout: judged wrongly: {rel}: {line}")
    return 1 if wrong else 0


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if sys.argv[1] == "--self-test":
        return self_test()
    root = pathlib.Path(sys.argv[1])
    files = [(p.relative_to(root).as_posix(), p.read_text(encoding="utf-8"))
             for folder in ALLOWED for p in sorted((root / folder).rglob("*"))
             if p.suffix in (".cpp", ".h")]
    if not files:
        print(f"check_layout: no sources under {root}", file=sys.stderr)
        return 2
    found = [f for rel, text in files for f in faults(rel, text)]
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
