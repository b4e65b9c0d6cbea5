// Text for a terminal whose locale is not UTF-8 (the GBK family) and from GBK
// files, through iconv.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace mzq {

// The locale's character set (setlocale(LC_CTYPE, "") then nl_langinfo),
// leaving the program's own locale as it was.
std::string locale_codeset();

// One iconv conversion between two character sets.
class Iconv {
 public:
  Iconv(const char* to, const char* from);
  ~Iconv();
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool ok() const { return cd_ != nullptr; }  // false: the pair is not known here
  // Converts `in` from its start, appending to `out`, up to the first
  // sequence it cannot convert (invalid or cut short); returns the bytes of
  // `in` left from there, 0 when all were converted.
  std::size_t convert(std::string_view in, std::string& out) const;

 private:
  void* cd_ = nullptr;  // iconv_t
};

class Encoder {
 public:
  // Converts to `codeset` when it is one of the GBK family (GBK, GB18030,
  // GB2312, EUC-CN); any other codeset keeps UTF-8 unchanged.
  explicit Encoder(const std::string& codeset);

  bool converts() const { return to_ != nullptr; }
  // A glyph the target has not becomes one '?' per column it takes.
  std::string operator()(std::string_view utf8) const;

 private:
  std::unique_ptr<Iconv> to_;
};

}  // namespace mzq
