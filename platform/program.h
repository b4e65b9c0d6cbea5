// Other programs the game starts: by argument vector, never through a shell,
// found on PATH, their input and errors kept off the game's screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mzq {

// Runs `args` with its output into the file `out_path` and waits for it to
// end, for at most `limit_ms`, calling `waiting` between looks (the game
// reads keys there). However the wait ends, by the program's end, the limit,
// or `waiting` throwing, the program has ended and been reaped first. True
// when it ran to its own end with status 0.
bool run_program(const std::vector<std::string>& args, const std::string& out_path,
                 std::int64_t limit_ms, const std::function<void()>& waiting);

// Starts `args` in a session of its own and does not wait for it.
void start_program(const std::vector<std::string>& args);

// Opens `address` in the player's browser, with the system's own opener, and
// does not wait for it.
void open_address(const std::string& address);

}  // namespace mzq
