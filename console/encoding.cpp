// Conversion of terminal output from UTF-8 to the locale's GBK-family codeset.
#include "console/encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "console/text.h"

namespace mzq {

std::string locale_codeset() {
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string returned here.
  std::string old = was != nullptr ? was : "C";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, old.c_str());  // the game's own ctype tests stay in "C"
  return codeset;
}

Encoder::Encoder(const std::string& codeset) {
  std::string upper;
  // Folds ASCII letters by hand, so a codeset spelled gb2312 matches too.
  for (char ch : codeset) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
  if (upper != "GBK" && upper != "GB18030" && upper != "GB2312" && upper != "EUC-CN" &&
      upper != "CP936") {
    return;
  }
  iconv_t cd = iconv_open(upper.c_str(), "UTF-8");
  // If iconv cannot open the conversion, cd_ stays null and text passes through as UTF-8.
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

Encoder::~Encoder() {
  if (cd_ != nullptr) iconv_close(static_cast<iconv_t>(cd_));
}

std::string Encoder::operator()(std::string_view utf8) const {
  if (cd_ == nullptr) return std::string(utf8);
  auto cd = static_cast<iconv_t>(cd_);
  // Returns the descriptor to its initial state, since it is reused between calls.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(utf8.size() + 16);
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char buf[1024];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the result is tested, because a call that stops early may already have
    // converted some glyphs.
    out.append(buf, static_cast<std::size_t>(o - buf));
    // E2BIG only means buf is full; iconv has advanced in and in_left, so the next round resumes
    // there.
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip the glyph, keeping its columns.
    std::string_view rest(in, in_left);
    std::size_t len = utf8_length(rest, 0);
    out.append(static_cast<std::size_t>(glyph_width(utf8_decode(rest.substr(0, len)))), '?');
    in += len;
    in_left -= len;
  }
  return out;
}

}  // namespace mzq
