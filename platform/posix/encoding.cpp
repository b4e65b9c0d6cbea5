// iconv, and the conversion of terminal output from UTF-8 to the locale's
// GBK-family codeset.
#include "platform/encoding.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "console/text.h"

namespace mzq {

std::string locale_codeset() {
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because the setlocale call below may overwrite the string that was points to.
  std::string old = was != nullptr ? was : "C";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, old.c_str());  // the game's own ctype tests stay in "C"
  return codeset;
}

Iconv::Iconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1, not null. Leaving cd_ null then gives ok, convert and the
  // destructor a single value to test.
  if (cd != reinterpret_cast<iconv_t>(-1)) cd_ = cd;
}

Iconv::~Iconv() {
  if (cd_ != nullptr) iconv_close(static_cast<iconv_t>(cd_));
}

std::size_t Iconv::convert(std::string_view text, std::string& out) const {
  if (cd_ == nullptr) return text.size();
  auto cd = static_cast<iconv_t>(cd_);
  // Puts the descriptor back in its initial state, so an earlier call that stopped midway does not
  // affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char buf[1024];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    // E2BIG only means that buf is full: its bytes are already appended, so the loop goes on with
    // an empty buffer.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;  // EILSEQ or EINVAL
  }
  return in_left;
}

Encoder::Encoder(const std::string& codeset) {
  std::string upper;
  for (char ch : codeset) upper += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
  if (upper != "GBK" && upper != "GB18030" && upper != "GB2312" && upper != "EUC-CN" &&
      upper != "CP936") {
    return;
  }
  auto to = std::make_unique<Iconv>(upper.c_str(), "UTF-8");
  // If iconv does not know the pair, to_ stays null and text passes through as UTF-8.
  if (to->ok()) to_ = std::move(to);
}

std::string Encoder::operator()(std::string_view utf8) const {
  if (to_ == nullptr) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size() + 16);
  while (!utf8.empty()) {
    // convert returns what is left, so the difference is what was consumed: of 10 bytes with 4
    // left, 6 are dropped and the glyph at the front is the one that failed.
    utf8.remove_prefix(utf8.size() - to_->convert(utf8, out));
    if (utf8.empty()) break;
    // A glyph the target has not: skipped, keeping its columns.
    std::size_t len = utf8_length(utf8, 0);
    out.append(static_cast<std::size_t>(glyph_width(utf8_decode(utf8.substr(0, len)))), '?');
    utf8.remove_prefix(len);
  }
  return out;
}

}  // namespace mzq
