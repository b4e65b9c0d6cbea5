// Where the game finds the files it reads but does not write.
#pragma once

#include <filesystem>

namespace mzq {

// The folder of the notice files: ./strings when it holds either of them (a
// clone, or the game run from its own folder), else the installed folder
// beside the running program (bin/../share/mzq/strings), else ./strings.
std::filesystem::path notice_folder();

// The same choice for a given program file; `program` empty means unknown.
std::filesystem::path notice_folder(const std::filesystem::path& program);

}  // namespace mzq
