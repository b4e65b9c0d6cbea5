// The program's entry: options, the terminal, and the way out.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "console/tr.h"
#include "hub/replay.h"
#include "hub/screens.h"
#include "hub/site.h"
#include "levels/levels.h"
#include "mzq/version.h"
#include "platform/platform.h"

namespace {

// The largest screen the game draws (level 7's maze with its frame); a
// smaller window gets a notice instead of a maze scrolled into garbage.
constexpr mzq::Size kLargestScreen{60, 30};

// The same text goes to stdout for --help and to stderr after a mistake, so parse picks the
// stream. Its figures are typed by hand and must follow the code: 60 by 30 is kLargestScreen, and
// 1024 and 0.1 to 100 are the limits in session_option.
void usage(std::FILE* to) {
  std::fputs(
      mzq::tr_as_written(
          N_("usage: mzq [--help] [--version] [--lang CODE] [--record FILE [--record-max BYTES]]\n"
             "       mzq --replay FILE [--speed N | --headless [--colors] | --cast OUT |\n"
             "                          --events | --splits]\n"
             "\n"
             "新·咕噜迷阵记, a maze puzzle game for the terminal.\n"
             "Run it in a terminal of at least 60 columns by 30 rows. At the login,\n"
             "type your save code (or the fresh game's code shown) and Enter, then\n"
             "answer the network question with 0 or 1 and Enter. Ctrl+C ends the game.\n"
             "\n"
             "  --help     show this help and exit\n"
             "  --version  show the version and exit\n"
             "  --lang CODE  the language of the game's texts: zh-CN (简体中文), zh-TW\n"
             "             (繁體中文) or en (English); without it, the environment's\n"
             "             (LANGUAGE, LC_ALL, LC_MESSAGES, LANG: zh_TW, zh_HK, zh_MO,\n"
             "             zh_Hant give zh-TW, en gives en, anything else zh-CN); a\n"
             "             replay takes the recorded game's language\n"
             "\n"
             "  --record FILE  play as usual and write the session to FILE\n"
             "  --record-max BYTES\n"
             "                 with --record: stop recording (the game plays on) before\n"
             "                 FILE grows past BYTES, 1024 or more\n"
             "  --replay FILE  play a recorded session back in the terminal; Ctrl+C stops\n"
             "                 it, and at its end a key ends the game (status 0)\n"
             "  --speed N      replay N times as fast (0.1 to 100; 0.5 is half speed)\n"
             "  --headless     replay with no terminal, in no time, then print the final\n"
             "                 screen and save code; status 2 for a malformed recording,\n"
             "                 3 for one that does not fit this version of the game\n"
             "  --colors       with --headless: mark each colour change as {N}\n"
             "  --cast OUT     replay with no terminal, like --headless, and write what\n"
             "                 the terminal would have shown to OUT as an asciicast (v2,\n"
             "                 for asciinema and its web player); - for standard output\n"
             "  --events       replay with no terminal, like --headless, and print what\n"
             "                 the game told happened, a line each: its ms and the event\n"
             "                 (as the game writes them to browser.events)\n"
             "  --splits       replay with no terminal, like --headless, and print a table\n"
             "                 of the levels played: level, difficulty, result (clear,\n"
             "                 lost or quit) and time in seconds\n"
             "\n"
             "Files:\n"
             "  userdata.txt  the save code, written in the working folder on every save\n"
             "  data.txt      the update file, fetched into the working folder with curl\n"
             "                when the network is allowed\n"
             "  notice1.mzq, notice2.mzq\n"
             "                the notices, read from ./strings in the working folder, or,\n"
             "                when it holds neither, from the installed folder\n"
             "                <program's folder>/../share/mzq/strings\n"
             "\n"
             "Environment:\n"
             "  MZQ_BROWSER   set by the web server: the game writes its notes for the\n"
             "                page in the working folder, and appends each event to\n"
             "                browser.events\n"
             "  MZQ_SITE      the game's web site, an http or https address such as\n"
             "                https://example.org, in place of the build's; the update\n"
             "                file is <site>/mzq/data.txt, the download page\n"
             "                <site>/mzq/down.html\n"
             "\n"
             "Exit status: 0 when the input ends, 1 for a bad save code or no terminal,\n"
             "2 for a bad option, 130 after Ctrl+C.\n")),
      to);
}

// The status of an option that only prints: output that could not be written
// (a full disk, a closed pipe) is no success.
int printed(std::FILE* to) {
  // fflush pushes out what is still buffered, while ferror catches a write that failed earlier,
  // which a final flush with nothing left to write would not show.
  if (std::fflush(to) == 0 && std::ferror(to) == 0) return 0;
  std::fprintf(stderr, "mzq: the output could not be written: %s\n", std::strerror(errno));
  return 1;
}

// ---- recorded sessions ----
struct SessionOptions {
  std::string record, replay, cast;
  std::uint64_t record_max = 0;  // 0: not given
  double speed = 0;              // 0: not given
  bool headless = false, colors = false, events = false, splits = false;
};

// Takes argv[i] (and its value) when it is a session option; false when not.
// *bad is set for a malformed one.
bool session_option(int argc, char** argv, int* i, SessionOptions* o, bool* bad) {
  std::string opt = argv[*i];
  if (opt == "--headless" || opt == "--colors" || opt == "--events" || opt == "--splits") {
    (opt == "--headless" ? o->headless
     : opt == "--colors" ? o->colors
     : opt == "--events" ? o->events
                         : o->splits) = true;
    return true;
  }
  // Returning false leaves *i and *bad untouched, so parse can go on to try --help, --version and
  // the unknown option message.
  if (opt != "--record" && opt != "--replay" && opt != "--speed" && opt != "--cast" &&
      opt != "--record-max")
    return false;
  if (*i + 1 >= argc) {
    std::fprintf(stderr, "mzq: %s needs a value\n", opt.c_str());
    *bad = true;
    return true;
  }
  // Moves the caller's index onto the value, so parse's own ++i then lands on the next option. The
  // value is taken whatever it looks like: --record --headless records to a file named --headless.
  std::string value = argv[++*i];
  if (opt == "--record") {
    o->record = value;
  } else if (opt == "--replay") {
    o->replay = value;
  } else if (opt == "--record-max") {
    // Up to a TiB: a figure no disk mistakes for none.
    char* end = nullptr;
    // strtoull reports a number too big for its type only through errno, and success does not
    // clear it, so an old error must be wiped first.
    errno = 0;
    const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    // The first character must be a digit because strtoull skips leading spaces and accepts a
    // sign, turning -1 into a huge number. 4096 passes; 4k stops at the k, so *end is not the
    // terminator; 1000 is below 1024; 1099511627776, which is 1 << 40, is the last value accepted.
    if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 ||
        n < 1024 || n > (1ull << 40)) {
      std::fprintf(stderr,
                   "mzq: --record-max takes a number of bytes from 1024 to %llu, not '%s'\n",
                   1ull << 40, value.c_str());
      *bad = true;
    }
    o->record_max = n;
  } else if (opt == "--cast") {
    o->cast = value;
    if (value.empty()) {
      std::fprintf(stderr, "mzq: --cast needs a file name (- for standard output)\n");
      *bad = true;
    }
  } else {
    char* end = nullptr;
    o->speed = std::strtod(value.c_str(), &end);
    // Written as a negated range so that nan, which strtod parses and which fails both
    // comparisons, is refused as well. An end still at the start means no number was found, as
    // with an empty value. An accepted speed is at least 0.1 and so cannot be mistaken for the 0
    // of not given.
    if (end == value.c_str() || *end != '\0' || !(o->speed >= 0.1 && o->speed <= 100)) {
      std::fprintf(stderr, "mzq: --speed takes a number from 0.1 to 100, not '%s'\n",
                   value.c_str());
      *bad = true;
    }
  }
  return true;
}

// What does not go together; "" when all is well.
const char* session_conflict(const SessionOptions& o) {
  // The checks run in order and the first that matches is reported, so the later ones can rely on
  // the earlier: past the third, an output option or a speed implies a recording to replay.
  if (!o.record.empty() && !o.replay.empty()) return "--record and --replay do not go together";
  if (o.record_max > 0 && o.record.empty()) return "--record-max needs --record";
  if (o.replay.empty() && (o.headless || o.speed > 0 || !o.cast.empty() || o.events || o.splits))
    return "--headless, --cast, --events, --splits and --speed need --replay";
  // Each prints its own report of the one replay.
  if ((o.events || o.splits) && (o.headless || !o.cast.empty() || o.speed > 0 || o.colors))
    return "--events and --splits print a replay of their own: not with --headless, --cast, "
           "--colors or --speed";
  if (o.events && o.splits) return "--events and --splits do not go together";
  if ((o.headless || !o.cast.empty()) && o.speed > 0)
    return "--speed is for a replay in the terminal, not --headless or --cast";
  if (o.headless && !o.cast.empty()) return "--headless and --cast do not go together";
  // --cast OUT --colors gets this far and is refused here, since only --headless output carries
  // the {N} marks.
  if (o.colors && !o.headless) return "--colors needs --headless";
  return "";
}

// The --lang option, read before anything is said; 0 when absent, -1 when
// malformed (said), else the number of arguments it took.
int lang_option(int argc, char** argv, std::optional<mzq::Lang>* lang) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lang") != 0) continue;
    std::optional<mzq::Lang> l = i + 1 < argc ? mzq::parse_lang(argv[i + 1]) : std::nullopt;
    if (!l) {
      const std::string choices = mzq::lang_choices();
      if (i + 1 < argc)
        std::fprintf(stderr, "mzq: unknown language '%s' for --lang: %s\n", argv[i + 1],
                     choices.c_str());
      else
        std::fprintf(stderr, "mzq: --lang needs a value: %s\n", choices.c_str());
      return -1;
    }
    *lang = l;
    return 2;
  }
  return 0;
}

// Reads the options into *o and *lang, the language set at once: -1 to go
// on, or the status to end with (after --help or --version, 0; a bad
// option, 2).
int parse(int argc, char** argv, SessionOptions* o, std::optional<mzq::Lang>* lang) {
  // The language is settled in a pass of its own, so that a message about an earlier argument
  // already follows a --lang given later on the line.
  const int lang_args = lang_option(argc, argv, lang);
  if (*lang) {
    mzq::fix_language(**lang);
  } else {
    mzq::set_language(mzq::lang_of_locale(mzq::user_language()));
  }
  // The failure is acted on only now because usage goes through the translations: *lang is empty
  // after a bad --lang, so the text follows the environment's language.
  if (lang_args < 0) {
    usage(stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    bool bad = false;
    if (std::strcmp(argv[i], "--lang") == 0) {
      ++i;
      continue;
    }
    if (session_option(argc, argv, &i, o, &bad)) {
      if (!bad) continue;
      usage(stderr);
      return 2;
    }
    const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
    if (help || std::strcmp(argv[i], "--version") == 0) {
      // argc counts the program name and this option, plus the --lang pair: mzq --help has 2 + 0
      // and mzq --lang en --help has 2 + 2, while mzq --headless --help has 3 where 2 is expected
      // and is refused.
      if (argc != 2 + lang_args) {  // each stands alone (but for its language): anything beside it
                                    // is a mistake
        std::fprintf(stderr, "mzq: %s takes nothing else\n", argv[i]);
        usage(stderr);
        return 2;
      }
      if (help) {
        usage(stdout);
      } else {
        std::printf("mzq %s\n", mzq::kVersion);
      }
      return printed(stdout);
    }
    std::fprintf(stderr, "mzq: unknown option '%s'\n", argv[i]);
    usage(stderr);
    return 2;
  }
  // Checked after the whole line is read, so the order in which options are typed does not matter.
  if (const char* conflict = session_conflict(*o); *conflict != '\0') {
    std::fprintf(stderr, "mzq: %s\n", conflict);
    usage(stderr);
    return 2;
  }
  // Written over its own recording, a cast would replace it.
  if (!o->cast.empty() && o->cast != "-" && mzq::same_file(o->replay, o->cast)) {
    std::fprintf(stderr, "mzq: --cast %s is the recording itself\n", o->cast.c_str());
    usage(stderr);
    return 2;
  }
  return -1;
}

// The session the terminal plays: a replay (in *folder, made here), a
// recording, or none. -1 to go on, or the status to end with.
int session_mode(const SessionOptions& o, std::unique_ptr<mzq::ReplayFolder>* folder,
                 std::unique_ptr<mzq::Session>* tap) {
  // The folder comes before the recording: making it moves the process into the scratch directory,
  // where open_recording puts its copy of a recording that is not a regular file. A relative path
  // still works because it is resolved against the directory the folder remembers.
  if (!o.replay.empty()) {
    *folder = std::make_unique<mzq::ReplayFolder>();
    if (!(*folder)->ok()) {
      std::fprintf(stderr, "mzq: cannot make a scratch folder for the replay\n");
      return 1;
    }
    int status = 0;
    std::optional<mzq::OpenRecording> rec =
        mzq::open_recording(o.replay, **folder, mzq::kVersion, &status);
    // open_recording has printed the reason and set the status: 1 when the file cannot be read or
    // copied, 2 when it is malformed or too long to copy, 3 when it does not fit this version of
    // the game.
    if (!rec) return status;
    mzq::use_recorded_language(rec->info.lang);
    *tap = std::make_unique<mzq::TerminalReplay>(rec->source, rec->info, o.speed > 0 ? o.speed : 1);
  } else if (!o.record.empty()) {
    // UINT64_MAX stands for no cap, since a record_max of 0 means none was asked for. The recorder
    // is also told the language in use, which a later replay takes up again.
    auto recorder = std::make_unique<mzq::Recorder>(
        o.record_max > 0 ? o.record_max : UINT64_MAX,
        // the pseudo-locale's rules are the game's own
        std::string(mzq::about(mzq::language()).texts == mzq::Texts::pseudo
                        ? mzq::kDefaultLang
                        : mzq::lang_code(mzq::language())));
    std::string why;
    if (!recorder->open(o.record, mzq::kVersion, &why)) {
      std::fprintf(stderr, "mzq: %s\n", why.c_str());
      return 1;
    }
    *tap = std::move(recorder);
  }
  // With neither option *tap stays null, and run then plays the game without a session.
  return -1;
}

// The game on the terminal, with `tap` its session; its status.
int run(mzq::Session* tap) {
  std::string error;
  std::unique_ptr<mzq::Terminal> term = mzq::Terminal::open(&error, kLargestScreen, tap);
  if (!term) {
    std::fprintf(stderr, "mzq: %s\n", error.c_str());
    return 1;
  }
  // The game works on whichever console is current, so this is set before run_game and cleared
  // again before term is destroyed at the end of the function.
  mzq::set_current(term.get());
  int status = 0;
  std::string message;
  try {
    // The hub loop inside has no end of its own, so the game leaves by throwing; GameExit carries
    // the status and, for a bad save code, the lines to repeat.
    mzq::run_game();
  } catch (const mzq::GameExit& e) {
    status = e.status;
    message = e.message;
  }
  term->restore();
  // The alternate screen is gone: say again why the game stopped.
  if (!message.empty()) std::fprintf(stderr, "%s\n", term->to_locale(message).c_str());
  mzq::set_current(nullptr);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  mzq::end_with_parent();
  SessionOptions session;
  std::optional<mzq::Lang> lang;
  if (int status = parse(argc, argv, &session, &lang); status >= 0) return status;
  // These modes leave before a terminal is opened. replay_headless_file makes its own scratch
  // folder, and session_conflict has already made sure that a recording is named and that at most
  // one kind of output is asked for.
  if (session.headless || !session.cast.empty() || session.events || session.splits)
    return mzq::replay_headless_file(session.replay, mzq::kVersion, kLargestScreen, session.colors,
                                     session.cast,
                                     session.events   ? mzq::Report::events
                                     : session.splits ? mzq::Report::splits
                                                      : mzq::Report::screen);
  // The order matters: locals are destroyed in reverse, so the session goes first and only then
  // does the folder return to the old directory and delete the scratch one, along with any
  // recording copied into it.
  std::unique_ptr<mzq::ReplayFolder> folder;
  std::unique_ptr<mzq::Session> tap;
  if (int status = session_mode(session, &folder, &tap); status >= 0) return status;
  // A mistyped site must not send the update check elsewhere.
  if (std::string problem = mzq::site_setting_problem(); !problem.empty()) {
    std::fprintf(stderr, "mzq: %s\n", problem.c_str());
    return 2;
  }
  return run(tap.get());
}
