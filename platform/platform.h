// The door to the system: everything the game needs of POSIX or of Windows,
// declared with the game's own types. Each platform's definitions are in
// platform/posix/ or platform/windows/; nothing outside platform/ includes a
// system header, and nothing here includes a part of the game above console/.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/child.h"     // the program the game waits on, ended on every way out
#include "platform/encoding.h"  // text between UTF-8 and the locale's or a file's encoding
#include "platform/files.h"     // files made beside their place and put there whole
#include "platform/program.h"   // running other programs
#include "platform/recorder.h"  // the recording's file
#include "platform/savefile.h"  // replacing a small file whole
#include "platform/terminal.h"  // the real console: a terminal, or the Windows console

namespace mzq {

// The running program's own file, symbolic links resolved; empty when the
// system cannot tell.
std::filesystem::path program_path();

// Where the program that started the game asks (MZQ_PARENT_PID, its process
// id), the game ends when that program does: a replay writing into a pipe
// has no terminal to be hung up on when its starter dies. Where there is no
// death signal (other than Linux), only a parent already gone is seen;
// nothing on Windows.
void end_with_parent();

// Up to `limit` bytes of a regular file; "" for anything else: opening a
// FIFO would wait for a writer for ever, and a device has no end.
std::string read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Whether both paths name one file (the same device and inode, through any
// link or second name); false when either is missing.
bool same_file(const std::string& a, const std::string& b);

// A new folder of the game's own, named `prefix` and some random characters
// (on POSIX only this user may enter it); empty when none could be made.
std::filesystem::path make_private_folder(const std::string& prefix);

// A replay's scratch folder, with the `names` in it the game may leave, is
// removed when a signal ends the process, before it ends; so are the files
// added with also_remove_on_signal (a cast not yet in place) until
// keep_on_signal. Only where there are such signals (not on Windows, where a
// closed console ends the process outright).
void remove_on_signal(const std::filesystem::path& folder,
                      std::initializer_list<const char*> names);
void also_remove_on_signal(const std::string& file);
void keep_on_signal();

// The user's language for the game's texts where no --lang says it, as a
// locale or language name (zh_TW.UTF-8, en-US): the gettext variables
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) where one is set, else, on Windows,
// the user's UI language; "" when nothing tells.
std::string user_language();
// The gettext variables' part of it.
std::string gettext_language();

}  // namespace mzq
