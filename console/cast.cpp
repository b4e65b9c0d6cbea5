/*
 * Writes a terminal recording as lines of JSON to a stream it holds only by reference, so the
 * stream must outlive the writer. The constructor emits the header at once, which keeps it ahead
 * of the events. Output and resizes both go through one event formatter, and titles and data alike
 * through the JSON escaper.
 */
#include "console/cast.h"

#include <cstdio>

namespace mzq {

namespace {

// The length of the UTF-8 sequence at `s[i]`, 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as invalid.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char ch = text[i];
    auto b = static_cast<unsigned char>(ch);
    std::size_t n = utf8_length(text, i);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (b >= 0x20 && b != 0x7f && n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    } else {
      // A control byte, or a stray byte shown as the character of its value.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      out += hex;
    }
    // Only one byte is consumed, so whatever follows a stray lead byte is examined afresh.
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
  // The zero padding matters: 61005 ms gives 61.005, not 61.5.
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
