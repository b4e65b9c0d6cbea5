// Replacing a small file whole: the save file must never be seen empty or
// half written, by this game or by another one saving in the same folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mzq {

// Gives the temporary names to try, one a call (a name in the same folder
// as the file); empty: random ones.
using TempNames = std::function<std::string()>;

// Makes `path` hold exactly `data`: a new file beside it, flushed to disk and
// renamed over it, then the folder flushed where it can be opened. True once
// that is done; false when it could not be, and then the old file is as it
// was and nothing is left behind. An existing file keeps its permission bits (on Windows a
// read-only one is not writable); no link is followed, at `path` or at a temporary name.
bool replace_file(const std::string& path, std::string_view data, const TempNames& names = {});

// A fresh random temporary name beside `path`, for the process `process` (its
// id: a forked copy starts a sequence of its own).
std::string random_name(const std::string& path, std::uint64_t process);

}  // namespace mzq
