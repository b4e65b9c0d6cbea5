/*
 * Splits UTF-8 text into glyphs and measures, decodes or escapes them. The loops here step by
 * utf8_length, which returns at least 1, so they move on even through malformed bytes. Callers
 * must pass it an index inside the text, since it reads text[i] unchecked.
 */
#include "console/text.h"

#include <cstdio>

namespace mzq {

std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // Lead bytes C0, C1 and F5 to FF begin only overlong forms or code points
  // past U+10FFFF; the second byte's range rules out the rest of those, and
  // the surrogates (ED A0 to ED BF).
  std::size_t len = 1;
  unsigned char low = 0x80, high = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    len = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3;
    // E0 80 80 would be an overlong NUL, so after E0 the second byte starts at A0.
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  }
  // A sequence cut off by the end of the text counts as one stray byte, and the bytes after it are
  // then measured afresh.
  if (len == 1 || i + len > text.size()) return 1;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < low || second > high) return 1;
  for (std::size_t k = 2; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
  }
  return len;
}

char32_t utf8_decode(std::string_view g) {
  if (g.empty()) return 0;
  auto b0 = static_cast<unsigned char>(g[0]);
  if (g.size() == 1) return b0 < 0x80 ? b0 : 0xfffd;
  if (utf8_length(g, 0) != g.size()) return 0xfffd;
  // The shift leaves the lead byte's payload bits: for E4 BD A0 the mask is 0F, giving 4, then 3D
  // and 20 are appended six bits at a time to make U+4F60.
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
    // A length of 1 with the high bit set means a malformed byte. Newlines and tabs are below
    // 0x20, so they are escaped too.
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
