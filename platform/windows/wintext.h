// Text between the game's UTF-8 and Windows: UTF-16 for the wide API, code
// pages (936, the console's own) for narrow output.
#pragma once

#include <string>
#include <string_view>

namespace mzq {

// Malformed UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
// UTF-8 in code page `cp`; a glyph it has not becomes '?'. CP_UTF8 keeps it.
std::string from_utf8(std::string_view utf8, unsigned cp);
// Text in code page `cp` as UTF-8, or "" when it is not valid there.
std::string to_utf8(std::string_view text, unsigned cp);

}  // namespace mzq

#include <vector>

namespace mzq {

// A command line that hands each of `args` to the program whole, as the C
// runtime and CommandLineToArgvW split it (blanks, quotes, backslashes).
std::wstring command_line(const std::vector<std::wstring>& args);

}  // namespace mzq
