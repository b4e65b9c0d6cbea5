// UTF-8 helpers: glyph boundaries, display width, size in GBK.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mzq {

// Bytes of the UTF-8 sequence starting at text[i]; 1 for a stray byte, and
// for each byte of an overlong form, a surrogate or a code point past
// U+10FFFF (none of them is a glyph: C0 9B would decode to ESC).
std::size_t utf8_length(std::string_view text, std::size_t i);
// The code point of one UTF-8 glyph (U+FFFD when malformed).
char32_t utf8_decode(std::string_view glyph);
// Terminal columns of a code point: 2 for East Asian wide and fullwidth
// glyphs, 1 for ambiguous ones (as xterm.js and glibc), 0 for combining
// marks (console/width.cpp).
int glyph_width(char32_t cp);
// C1 controls (U+0080..U+009F) and the bidirectional embeddings, overrides
// and isolates (U+202A..U+202E, U+2066..U+2069): a terminal would act on
// them, so they are shown escaped ("\u009b"), never written.
bool steers_terminal(char32_t cp);
// The text with control bytes, stray bytes and what steers_terminal names
// written as "\x7f" or "\u009b": for messages that quote a file's text.
std::string escape_controls(std::string_view text);
// Terminal columns of a UTF-8 text.
int text_width(std::string_view utf8);
// Bytes the glyph takes in GBK: 1 for ASCII, 2 otherwise.
int gbk_bytes(std::string_view glyph);

}  // namespace mzq
