// Files a replay and a recording write as they go (a recording a line at a
// time, a cast), each made beside the path it is for and put in its place
// whole; each platform defines them (platform/posix/files.cpp,
// platform/windows/files.cpp).
#pragma once

#include <string>
#include <string_view>

namespace mzq {

// A new file beside `path`, to take its place later (move_into_place): what
// is at `path` must be a regular file, whose permission bits the new one
// gets, or nothing; a link there is not followed, a device, a pipe or a
// folder is refused. The descriptor (not handed to the programs the game
// starts), its name in *tmp; -1 and *why (for the player) when it cannot be
// made.
int create_beside(const std::string& path, std::string* tmp, std::string* why);
// Puts the file `tmp` in the place of `path` in one step; false and *why
// when it cannot.
bool move_into_place(const std::string& tmp, const std::string& path, std::string* why);
void remove_file(const std::string& path);
// Appends `line` to the file at `path` (made when missing) in one write, so
// a reader tailing it never sees a line in two parts nor two writers' lines
// mixed; false when it cannot.
bool append_line(const std::string& path, std::string_view line);
// Writes all of `data`; false when the file takes no more (a full disk).
bool write_file(int fd, std::string_view data);
void close_file(int fd);

// While one lives, a signal that would end the process waits: what is done
// meanwhile (a temporary file made and renamed, a handler and what it reads
// set) is never cut in half. Nested ones hold until the outermost ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace mzq
