// The terminal's signal handling: every signal that ends the process gives
// the terminal back first; a stop lets go of it and a continue takes it
// again; a resize or a continue wakes the input loop through a pipe.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace mzq::signals {

// Installs the handlers. `saved` are the modes to give back, `raw` the game's;
// the handlers write to `wake` (a non-blocking pipe) after a resize or a stop.
void install(int in, int out, const termios& saved, const termios& raw, int wake);
// The bytes that give the screen back, and those that take it again after a
// stop.
void set_sequences(std::string_view enter, std::string_view leave);
// Gives the terminal back (a running child ended first); once, and safe in a
// signal handler.
void give_back();
// Writes all `n` bytes (waiting out a full buffer); gives up when the
// terminal is gone. Safe in a signal handler.
void write_all(int fd, const char* p, std::size_t n);
// Puts back the handlers that were there before install.
void uninstall();

}  // namespace mzq::signals
