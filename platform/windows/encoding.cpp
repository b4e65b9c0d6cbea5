// Code pages in place of iconv: the same conversions over
// MultiByteToWideChar and WideCharToMultiByte.
#include "platform/encoding.h"

#include <windows.h>

#include <string>

namespace mzq {

namespace {

// Upper-cases its own copy of the name, so matching ignores case; 0 means the name is not known.
UINT code_page(std::string name) {
  for (char& ch : name) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
  if (name == "UTF-8") return CP_UTF8;
  if (name == "GBK" || name == "CP936" || name == "GB2312" || name == "EUC-CN") return 936;
  if (name == "GB18030") return 54936;
  return 0;
}

struct Pair {
  UINT to, from;
};

}  // namespace

std::string locale_codeset() { return "CP" + std::to_string(::GetACP()); }

Iconv::Iconv(const char* to, const char* from) {
  Pair pair{code_page(to), code_page(from)};
  // With either name unknown cd_ stays null, and convert() then hands back the whole length with
  // nothing converted.
  if (pair.to != 0 && pair.from != 0) cd_ = new Pair(pair);
}

Iconv::~Iconv() { delete static_cast<Pair*>(cd_); }

// Appends to `out` and returns how many bytes of `text` were left unconverted: 0 means all went
// through.
std::size_t Iconv::convert(std::string_view text, std::string& out) const {
  if (cd_ == nullptr) return text.size();
  const Pair& p = *static_cast<const Pair*>(cd_);
  // Glyph by glyph, so that the first one that cannot be converted stops it.
  while (!text.empty()) {
    wchar_t wide[4];
    int n = 0;
    std::size_t len = 1;
    // Grows the slice until it decodes: a three-byte UTF-8 glyph is refused at 1 and 2 bytes and
    // taken at 3.
    for (; len <= 4 && len <= text.size(); ++len) {
      n = ::MultiByteToWideChar(p.from, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(len),
                                wide, 4);
      if (n > 0) break;
    }
    if (n <= 0) break;
    char bytes[16];
    BOOL lost = FALSE;
    // For UTF-8 the call fails if given a lost-character pointer, so it gets null there.
    int m = ::WideCharToMultiByte(p.to, 0, wide, n, bytes, sizeof bytes, nullptr,
                                  p.to == CP_UTF8 ? nullptr : &lost);
    if (m <= 0 || lost) break;
    out.append(bytes, static_cast<std::size_t>(m));
    text.remove_prefix(len);
  }
  return text.size();
}

}  // namespace mzq
