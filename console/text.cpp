#include "console/text.h"

#include <cstdio>

namespace mzq {

std::size_t utf8_length(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xe  ? 3
                    : (b >> 3) == 0x1e ? 4
                                       : 1;
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
  }
  return len;
}

char32_t utf8_decode(std::string_view g) {
  if (g.empty()) return 0;
  auto b0 = static_cast<unsigned char>(g[0]);
  if (g.size() == 1) return b0 < 0x80 ? b0 : 0xfffd;
  char32_t cp = b0 & (0x7f >> g.size());
  for (std::size_t k = 1; k < g.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(g[k]) & 0x3f);
  return cp;
}

bool steers_terminal(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string escape_controls(std::string_view text) {
  std::string out;
  char escaped[12];
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_length(text, i);
    const std::string_view g = text.substr(i, len);
    const auto b = static_cast<unsigned char>(g[0]);
    if (len == 1 && (b < 0x20 || b >= 0x7f)) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    } else if (const char32_t cp = utf8_decode(g); len > 1 && steers_terminal(cp)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
      out += escaped;
    } else {
      out += g;
    }
    i += len;
  }
  return out;
}

int text_width(std::string_view utf8) {
  int w = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len = utf8_length(utf8, i);
    w += glyph_width(utf8_decode(utf8.substr(i, len)));
    i += len;
  }
  return w;
}

int gbk_bytes(std::string_view glyph) {
  return glyph.size() == 1 && static_cast<unsigned char>(glyph[0]) < 0x80 ? 1 : 2;
}

}  // namespace mzq
