/*
 * Writes a terminal recording as a stream of lines: the constructor emits the header at once, then
 * output and resize each go through event, which formats one line. Titles and event data pass
 * through json_string, so a line break inside them cannot split a line.
 */
#include "console/cast.h"

#include <cstdio>

#include "console/text.h"

namespace mzq {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char ch = text[i];
    auto b = static_cast<unsigned char>(ch);
    const std::size_t n = utf8_length(text, i);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b >= 0x80 && n == 1) {
      // No UTF-8: the character of the byte's value would be a C1 control
      // for some, so every such byte stands as U+FFFD.
      out += "\\ufffd";
    } else if (b >= 0x20 && b != 0x7f) {
      // Copies a whole multi-byte character and steps past it; the other branches consume one byte
      // through the shared increment below.
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      out += hex;
    }
    ++i;
  }
  return out + "\"";
}

CastWriter::CastWriter(std::ostream& out, int cols, int rows, std::string_view title) : out_(out) {
  out_ << "{\"version\": 2, \"width\": " << cols << ", \"height\": " << rows
       << ", \"title\": " << json_string(title) << "}\n";
}

void CastWriter::event(std::int64_t ms, char code, std::string_view data) {
  char at[32];
  // Integer arithmetic with zero padding keeps milliseconds exact: 1234 gives 1.234 and 5 gives
  // 0.005.
  std::snprintf(at, sizeof at, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  out_ << '[' << at << ", \"" << code << "\", " << json_string(data) << "]\n";
}

void CastWriter::output(std::int64_t ms, std::string_view bytes) {
  if (!bytes.empty()) event(ms, 'o', bytes);
}

void CastWriter::resize(std::int64_t ms, int cols, int rows) {
  event(ms, 'r', std::to_string(cols) + "x" + std::to_string(rows));
}

}  // namespace mzq
