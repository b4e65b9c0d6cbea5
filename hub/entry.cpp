// The program's entry: options, the terminal, and the way out.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/terminal.h"
#include "hub/screens.h"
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
      "  --version  show the version and exit\n",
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
