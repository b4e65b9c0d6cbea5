// The program's entry: options, the terminal, and the way out.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/terminal.h"
#include "hub/screens.h"
#include "hub/site.h"
#include "mzq/version.h"

namespace {

// The largest screen the game draws (level 7's maze with its frame); a
// smaller window gets a notice instead of a maze scrolled into garbage.
constexpr mzq::Size kLargestScreen{60, 30};

void usage(std::FILE* to) {
  std::fputs(
      "usage: mzq [--help] [--version]\n"
      "\n"
      "新·咕噜迷阵记, a maze puzzle game for the terminal.\n"
      "Run it in a terminal of at least 60 columns by 30 rows. At the login,\n"
      "type your save code (or the fresh game's code shown) and answer the\n"
      "network question with 0 or 1. Ctrl+C ends the game.\n"
      "\n"
      "  --help     show this help and exit\n"
      "  --version  show the version and exit\n"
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
      "  MZQ_SITE      the game's web site, an http or https address such as\n"
      "                https://example.org, in place of the build's; the update\n"
      "                file is <site>/mzq/data.txt, the download page\n"
      "                <site>/mzq/down.html\n"
      "\n"
      "Exit status: 0 when the input ends, 1 for a bad save code or no terminal,\n"
      "2 for a bad option, 130 after Ctrl+C.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("mzq %s\n", mzq::kVersion);
      return 0;
    }
    std::fprintf(stderr, "mzq: unknown option '%s'\n", argv[i]);
    usage(stderr);
    return 2;
  }

  // A mistyped site must not send the update check elsewhere.
  if (std::string problem = mzq::site_setting_problem(); !problem.empty()) {
    std::fprintf(stderr, "mzq: %s\n", problem.c_str());
    return 2;
  }

  std::string error;
  std::unique_ptr<mzq::Terminal> term = mzq::Terminal::open(&error, kLargestScreen);
  if (!term) {
    std::fprintf(stderr, "mzq: %s\n", error.c_str());
    return 1;
  }
  mzq::set_current(term.get());
  int status = 0;
  std::string message;
  try {
    mzq::main();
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
